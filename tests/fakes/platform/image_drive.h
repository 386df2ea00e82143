// What the test drives made from an image file share: whether a tool ran, why a drive could not
// be mounted, and the unmount (patient while a descriptor still holds the drive, then lazy) with
// the loop device let go after it.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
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
