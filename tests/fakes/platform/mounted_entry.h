// A drive mounted on a name in a folder, as another account's FUSE drive on a folder it planted:
// a mount point cannot be renamed (EBUSY), so nothing can set it aside. A small tmpfs, where the
// test may mount one (root, and mounting allowed); a test that cannot skips.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace ov::testing {

class MountedEntry {
 public:
  explicit MountedEntry(const std::filesystem::path& at, const char* mode = "0777") : at_(at) {
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    const std::string options = std::string("size=64k,mode=") + mode;
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~MountedEntry() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  MountedEntry(const MountedEntry&) = delete;
  MountedEntry& operator=(const MountedEntry&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace ov::testing
