// A real NTFS drive, as a dual-boot player shares one with Windows: an image made by mkntfs and
// mounted through ntfs-3g the way the desktop mounts such a drive (every entry shows the
// mounting account as owner and mode 0777). It is mounted at a folder of the test's own
// temporary folder and unmounted when the object ends, also when the test fails; a test that
// cannot mount one (no ntfs-3g, no FUSE, not root) learns why and skips. The same image can be
// mounted again by another account, as Debian's setuid ntfs-3g lets any account mount an image
// of its own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "fakes/platform/image_drive.h"

namespace ov::testing {

// Who mounts the drive, and how.
struct NtfsMount {
  // root, as udisks and fstab do; or another account: through ntfs-3g's setuid where it is
  // installed so, else as root with that account's real user id, which the kernel records as the
  // mount's maker all the same. That account must be able to reach the image and to write the
  // folder mounted on, and the image becomes its file.
  uid_t by = 0;
  // ntfs-3g's -o options ("uid=0,gid=0,umask=022"); empty for none.
  std::string options;
  // Mounted from a loop device of the image, as udisks mounts a disk from its device (root
  // only); else from the image file.
  bool loop_device = false;
};

class NtfsDrive : public ImageDrive {
 public:
  // Makes the image `image` (a file outside the drive) and mounts it at `mount_point`, which
  // is created, as root.
  NtfsDrive(const std::filesystem::path& image, const std::filesystem::path& mount_point) {
    using namespace std::chrono_literals;
    if (!ready_to_make(image, mount_point, {"/usr/sbin/mkntfs", "/usr/bin/ntfs-3g"},
                       "scripts/setup installs ntfs-3g", "48M"))
      return;
    // Quick (no zeroing), forced (a file, not a device), quiet.
    auto made =
        run_capture("/usr/sbin/mkntfs", {"-F", "-Q", "-q", "-L", "Games", image.string()}, {}, 60s);
    if (!ran(made, "mkntfs")) return;
    image_ = image;
    mount(mount_point, {});
  }

  // Mounts the image again, at `mount_point` (which must be there), as `how` says; false, with
  // why_not(), when it cannot be.
  bool mount(const std::filesystem::path& mount_point, const NtfsMount& how) {
    using namespace std::chrono_literals;
    unmount();
    if (image_.empty()) return false;
    std::vector<std::string> args;
    if (!how.options.empty()) args = {"-o", how.options};
    if (how.loop_device) {
      if (!attach_loop_device(image_)) return false;
    }
    args.push_back(device_.empty() ? image_.string() : device_);
    args.push_back(mount_point.string());
    std::string program = "/usr/bin/ntfs-3g";
    if (how.by != 0) {
      if (::access("/usr/bin/setpriv", X_OK) != 0) {
        why_not_ = "mounting as another account needs setpriv";
        return false;
      }
      (void)::chown(image_.c_str(), how.by, how.by);
      struct stat st {};
      const bool setuid = ::stat(program.c_str(), &st) == 0 && (st.st_mode & S_ISUID) != 0;
      const std::string id = std::to_string(how.by);
      std::vector<std::string> as = {setuid ? "--reuid=" + id : "--ruid=" + id,
                                     setuid ? "--regid=" + id : "--rgid=" + id, "--clear-groups",
                                     program};
      args.insert(args.begin(), as.begin(), as.end());
      program = "/usr/bin/setpriv";
    }
    auto mounted = run_capture(program, args, {}, 60s);
    if (!ran(mounted, "ntfs-3g")) return false;
    mount_point_ = mount_point;
    return true;
  }

 private:
  std::filesystem::path image_;
};

}  // namespace ov::testing
