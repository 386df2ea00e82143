// Drives a test mounts where the machine lets it (root, and mounting allowed); a test that cannot
// skips. Each is unmounted when the test ends.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace ov::testing {

// A tmpfs mounted at `at` with `options` and `flags` (a read-only or noexec drive, say).
class MountedTmpfs {
 public:
  MountedTmpfs(const std::filesystem::path& at, const std::string& options, unsigned long flags)
      : at_(at) {
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) == 0;
  }
  ~MountedTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  MountedTmpfs(const MountedTmpfs&) = delete;
  MountedTmpfs& operator=(const MountedTmpfs&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// A drive mounted on a name in a folder, as another account's FUSE drive on a folder it planted:
// a mount point cannot be renamed (EBUSY), so nothing can set it aside. A small tmpfs.
class MountedEntry : public MountedTmpfs {
 public:
  explicit MountedEntry(const std::filesystem::path& at, const char* mode = "0777")
      : MountedTmpfs(at, std::string("size=64k,mode=") + mode, 0) {}
};

}  // namespace ov::testing
