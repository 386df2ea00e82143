// A real exFAT drive, as a player shares a memory card or a stick with Windows: an image made by
// mkfs.exfat, attached to a loop device and mounted from it through exfat-fuse as root mounts a
// disk for the player (every entry shows the uid= and gid= the mount is given, mode 0777). It is
// unmounted, and the loop device let go, when the object ends, also when the test fails; a test
// that cannot mount one (no exfatprogs or exfat-fuse, no FUSE, not root) learns why and skips.
#pragma once


#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "fakes/platform/image_drive.h"

namespace ov::testing {

class ExfatDrive : public ImageDrive {
 public:
  // Makes the image `image` (a file outside the drive) and mounts it at `mount_point`, which is
  // created, with exfat-fuse's -o `options` ("uid=1000,gid=1000"; empty for none).
  ExfatDrive(const std::filesystem::path& image, const std::filesystem::path& mount_point,
             const std::string& options = "") {
    using namespace std::chrono_literals;
    if (!ready_to_make(image, mount_point,
                       {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/sbin/losetup"},
                       "exfatprogs, exfat-fuse, mount", "16M") ||
        !ran(run_capture("/usr/sbin/mkfs.exfat", {"-L", "Shared", image.string()}, {}, 60s),
             "mkfs.exfat"))
      return;
    if (!attach_loop_device(image)) return;
    std::vector<std::string> args;
    if (!options.empty()) args = {"-o", options};
    args.push_back(device_);
    args.push_back(mount_point.string());
    if (!ran(run_capture("/usr/sbin/mount.exfat-fuse", args, {}, 60s), "mount.exfat-fuse")) return;
    mount_point_ = mount_point;
  }
};

}  // namespace ov::testing
