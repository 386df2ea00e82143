// A folder on a nearly full disk: a tmpfs of a few megabytes mounted at a test's folder, where
// the machine lets the test mount one (root, and mounting allowed). Tests that cannot mount it
// inject the failure another way and say so.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace ov::testing {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, std::uint64_t bytes) : at_(at) {
    std::filesystem::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }

  // What the folder's files take: on the small disk its whole use, else the blocks of the files
  // under the folder (the rest of the machine's disk changes with everything else running).
  std::uint64_t used() const {
    if (mounted_) {
      struct statvfs fs {};
      if (::statvfs(at_.c_str(), &fs) != 0) return 0;
      return static_cast<std::uint64_t>(fs.f_blocks - fs.f_bfree) * fs.f_frsize;
    }
    std::uint64_t sum = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(at_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0)
        sum += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    return sum;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// Where no small disk can be mounted: while it lives, no file of this process grows past `bytes`
// (a write past it fails with "File too large", its signal ignored), so a write runs out of
// room part-way as on a full disk.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &xfsz_);
    rlimit capped = before_;
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &xfsz_, nullptr);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit before_{};
  struct sigaction xfsz_ {};
};

}  // namespace ov::testing
