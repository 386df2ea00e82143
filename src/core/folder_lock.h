// Taking turns at writing into one folder, between the threads of this process and other
// processes of the same player alike (two launchers on one data folder, a launcher and its
// engine).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/unique_fd.h"

namespace ov {

// The file in a folder whose lock is the folder's turn.
inline constexpr char kFolderLockFileName[] = ".ombrevale.lock";

// Whether the lock file open as `fd`, which `st` describes, may be held: no other account can open
// it, so none can take the turn. Without one, a regular file of this user closed to every other
// account (no mode bit for group or others). A folder judged by a rule that knows more (on a drive
// whose owners and modes are the mount's, FAT, exFAT or NTFS, the modes tell nothing and the owner
// shown does) hands its own judgement in; a file it does not take is never held.
using LockFileJudge = std::function<bool(int fd, const struct stat& st)>;

// The clock that a wait for a folder is measured and paced by; tests give a fake one.
struct LockWaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::microseconds)> sleep;
};

// Holds the system's exclusive lock (flock) on the folder's lock file while it lives. Writers
// that share side files in a folder (a pending name, a part name) take it around the whole
// write, so they never meet at those names.
//
// The lock file is made for the player alone (0600, never through a link) and is used only when
// the open file passes the judgement (LockFileJudge): no other account can hold the turn, also in
// a folder an earlier version created open to others (no other account can create a file in a
// folder the player owns). The file stays in the folder; the lock itself ends with its holder,
// even one killed mid-write, so nothing stale is ever left to clear.
//
// A folder that cannot be opened, a lock file that cannot be made or fails those checks, or a
// holder that keeps the turn past the wait allowed, is not waited for: the write then goes on
// as it would without the lock. The wait allowed is `patience`, cut to what is left of the
// thread's LockWaitBudget when one is in force, and to kSharedLockPatience over a stretch in
// which the thread holds a lock the window's thread also waits for (see shared_lock_stretch).
// A thread that already holds the folder's turn holds it again at once (a list's read, change
// and write around the durable write that also takes it).
class FolderLock {
 public:
  static constexpr std::chrono::milliseconds kPatience{10000};
  // Over one stretch of holding a lock that the window's thread also takes, all waits together.
  static constexpr std::chrono::milliseconds kSharedLockPatience{500};

  explicit FolderLock(const std::filesystem::path& folder,
                      std::chrono::milliseconds patience = kPatience);
  // The same for the folder open as `folder` (an O_PATH descriptor will do), its lock file
  // judged by `judge` when one is given.
  explicit FolderLock(int folder, std::chrono::milliseconds patience = kPatience,
                      const LockFileJudge& judge = {});
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Handed on within the thread that took it (the thread's own record of what it holds goes by
  // the folder, not by the object).
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&&) = delete;

  bool held() const { return fd_ >= 0 || nested_; }

 private:
  void take(int folder, std::chrono::milliseconds patience, const LockFileJudge& judge);

  int fd_ = -1;
  bool nested_ = false;  // this thread held the folder already; the outer holder lets it go
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// A turn held far longer than a write (an update, from its download to the end of the updater
// that outlives the launcher): a lock file of its own name in the folder, made and checked as
// the folder's lock file is, and tried once, without waiting.
struct LockFileTry {
  // Holds the lock while open (close-on-exec; a child given it keeps the lock after we end).
  UniqueFd fd;
  // Another holder has it. Neither set: the lock file cannot be used, and the caller goes on as
  // it would without the lock.
  bool held_elsewhere = false;
};
LockFileTry try_lock_file(const std::filesystem::path& folder, const char* name);
// The same in the folder open as `folder`, its lock file judged by `judge` when one is given.
LockFileTry try_lock_file(int folder, const char* name, const LockFileJudge& judge = {});

// The window's thread waits at most this long for folders in one command (or in the start-up),
// however many writes it makes: real contention lasts milliseconds.
inline constexpr std::chrono::milliseconds kWindowThreadLockWait{1000};

// An allowance of time for all the folder waits of this thread while it lives, so that a
// command making many writes waits at most the allowance in all. A budget made while another is
// in force on the thread gets at most what is left of that one and spends from it too.
class LockWaitBudget {
 public:
  explicit LockWaitBudget(std::chrono::milliseconds allowance, LockWaitClock clock = {});
  ~LockWaitBudget();
  LockWaitBudget(const LockWaitBudget&) = delete;
  LockWaitBudget& operator=(const LockWaitBudget&) = delete;

  std::chrono::microseconds left() const { return left_; }
  const LockWaitClock& clock() const { return clock_; }
  void spend(std::chrono::microseconds waited);

 private:
  std::chrono::microseconds left_;
  LockWaitClock clock_;
  LockWaitBudget* outer_;
};

}  // namespace ov
