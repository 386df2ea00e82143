// Taking turns at writing into one folder, between the threads of this process and other
// processes alike (two launchers on one data folder).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace ov {

// Holds the system's exclusive lock on a folder (flock on the folder itself) while it lives.
// Writers that share side files in a folder (a pending name, a part name) take it around the
// whole write, so they never meet at those names. It adds no file, keeps every name as it is,
// and ends with its holder, even one killed mid-write, so nothing stale is ever left to clear.
// A folder that cannot be opened or locked, or a holder that keeps it past `patience`, is not
// waited for: the write then goes on as it would without the lock. A thread that already holds
// the folder's lock holds it again at once (a list's read, change and write around the durable
// write that also takes it).
class FolderLock {
 public:
  static constexpr std::chrono::milliseconds kPatience{10000};

  explicit FolderLock(const std::filesystem::path& folder,
                      std::chrono::milliseconds patience = kPatience);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0 || nested_; }

 private:
  int fd_ = -1;
  bool nested_ = false;  // this thread held the folder already; the outer holder lets it go
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace ov
