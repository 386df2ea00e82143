// What the test drives made from an image file share: whether a tool ran, why a drive could not
// be mounted, and the unmount (patient while a descriptor still holds the drive, then lazy) with
// the loop device let go after it.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>

#include "core/process.h"

namespace ov::testing {

class ImageDrive {
 public:
  ImageDrive(const ImageDrive&) = delete;
  ImageDrive& operator=(const ImageDrive&) = delete;

  bool mounted() const { return !mount_point_.empty(); }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_point_; }
  // The loop device it is mounted from, or empty.
  const std::string& device() const { return device_; }

  void unmount() {
    if (!mount_point_.empty()) {
      const std::filesystem::path at = std::exchange(mount_point_, {});
      // A descriptor still open somewhere (a test that failed half-way) keeps it busy: then it
      // is let go at once and ends when the last one closes.
      bool done = false;
      for (int attempt = 0; attempt < 50 && !done; ++attempt) {
        done = ::umount2(at.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT;
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!done) (void)::umount2(at.c_str(), MNT_DETACH);
    }
    // The loop device goes once the drive has let it go (detached lazily while it still holds it).
    if (!device_.empty()) {
      (void)run_capture("/usr/sbin/losetup", {"-d", std::exchange(device_, {})}, {},
                        std::chrono::seconds(20));
    }
  }

 protected:
  ImageDrive() = default;
  ~ImageDrive() { unmount(); }

  // Whether `tool` ran and ended well; else why_not() says what it said.
  bool ran(const Result<Output>& run, const char* tool) {
    if (run.ok() && !run.value().timed_out && run.value().exit_code == 0) return true;
    why_not_ = std::string(tool) +
               " failed: " + (run.ok() ? run.value().out + run.value().err : run.error());
    return false;
  }

  // What every drive needs before its file system is made: root, the `tools` (`package` names
  // what installs them), a usable /dev/fuse, the folders of `image` and `mount_point`, and `image`
  // itself, `size` ("48M") of zeroes. False, with why_not(), when any is missing.
  bool ready_to_make(const std::filesystem::path& image, const std::filesystem::path& mount_point,
                     std::initializer_list<const char*> tools, const char* package,
                     const char* size) {
    if (::geteuid() != 0) {
      why_not_ = "mounting a drive through FUSE needs root here";
      return false;
    }
    for (const char* tool : tools) {
      if (::access(tool, X_OK) != 0) {
        why_not_ = std::string(tool) + " is not installed (" + package + ")";
        return false;
      }
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = std::string("no usable /dev/fuse: ") + std::strerror(errno);
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(image.parent_path(), ec);
    std::filesystem::create_directories(mount_point, ec);
    return ran(run_capture("/usr/bin/truncate", {"-s", size, image.string()}, {},
                           std::chrono::seconds(20)),
               "truncate");
  }

  // Attaches `image` to a free loop device, kept in device(); false when it cannot be.
  bool attach_loop_device(const std::filesystem::path& image) {
    auto attached = run_capture("/usr/sbin/losetup", {"-f", "--show", image.string()}, {},
                                std::chrono::seconds(20));
    if (!ran(attached, "losetup")) return false;
    device_ = attached.value().out.substr(0, attached.value().out.find('\n'));
    return true;
  }

  std::filesystem::path mount_point_;
  std::string device_;
  std::string why_not_;
};

}  // namespace ov::testing
