#include "core/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "core/open_flags.h"

namespace ov {
namespace {

using std::chrono::microseconds;

// The folders this thread holds, by device and inode. (The system's lock would refuse a second
// holder in the same process as it refuses another process.)
thread_local std::vector<std::pair<dev_t, ino_t>> held_here;

thread_local LockWaitBudget* t_budget = nullptr;

// What the waits of the current stretch of holding a shared lock have used up.
thread_local std::uint64_t t_stretch_seen = 0;
thread_local microseconds t_stretch_spent{0};

const LockWaitClock& steady_clock_waits() {
  static const LockWaitClock clock{[] { return std::chrono::steady_clock::now(); },
                                   [](microseconds d) { std::this_thread::sleep_for(d); }};
  return clock;
}

// A file of this user that no one else may open, by its modes.
bool closed_to_others(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The folder's lock file, opened without following a link and without blocking on whatever
// stands at the name; -1 unless the open file passes `judge` (closed_to_others without one).
// (Opened for writing too, since some file systems grant an exclusive lock only then.)
int open_lock_file(int folder, const char* name, const LockFileJudge& judge) {
  const int fd = ::openat(folder, name,
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // A judge handed in never sees anything but a regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      !(judge ? judge(fd, st) : closed_to_others(st))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the lock file open as `fd` still stands at its name in the folder.
bool stands_at_name(int folder, int fd) {
  struct stat named {};
  struct stat held {};
  return ::fstatat(folder, kFolderLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// How long this take may wait, given the thread's budget and shared-lock stretch.
microseconds allowed_wait(std::chrono::milliseconds patience) {
  microseconds wait = patience;
  if (t_budget != nullptr) wait = std::min(wait, t_budget->left());
  if (const std::uint64_t stretch = shared_lock_stretch(); stretch != 0) {
    if (stretch != t_stretch_seen) {
      t_stretch_seen = stretch;
      t_stretch_spent = microseconds{0};
    }
    wait = std::min(wait, microseconds(FolderLock::kSharedLockPatience) - t_stretch_spent);
  }
  return std::max(wait, microseconds{0});
}

void note_waited(microseconds waited) {
  if (t_budget != nullptr) t_budget->spend(waited);
  if (shared_lock_stretch() != 0) t_stretch_spent += waited;
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder, std::chrono::milliseconds patience) {
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), kReadFolderFlags);
  if (dir < 0) return;
  take(dir, patience, {});
  ::close(dir);
}

FolderLock::FolderLock(int folder, std::chrono::milliseconds patience, const LockFileJudge& judge) {
  take(folder, patience, judge);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      nested_(std::exchange(other.nested_, false)),
      dev_(other.dev_),
      ino_(other.ino_) {}

void FolderLock::take(int dir, std::chrono::milliseconds patience, const LockFileJudge& judge) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  if (std::find(held_here.begin(), held_here.end(), std::pair{dev_, ino_}) != held_here.end()) {
    nested_ = true;
    return;
  }
  int fd = open_lock_file(dir, kFolderLockFileName, judge);
  if (fd < 0) return;

  // Polled rather than blocking, so that a holder stuck in its write cannot hold up every other
  // writer of the folder for good.
  const microseconds wait = allowed_wait(patience);
  const LockWaitClock& clock = t_budget != nullptr ? t_budget->clock() : steady_clock_waits();
  const auto start = clock.now();
  auto pause = microseconds(200);
  for (;;) {
    int error = EWOULDBLOCK;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (stands_at_name(dir, fd)) {
        fd_ = fd;
        held_here.emplace_back(dev_, ino_);
        break;
      }
      // Its holder removed the file before letting the turn go (a start refused takes back the
      // lock file it made): the turn is on the file at the name now.
      ::close(fd);
      fd = open_lock_file(dir, kFolderLockFileName, judge);
      if (fd < 0) break;
    } else {
      error = errno;
    }
    const auto waited = std::chrono::duration_cast<microseconds>(clock.now() - start);
    if ((error != EWOULDBLOCK && error != EINTR) || waited >= wait) break;
    clock.sleep(std::min(pause, wait - waited));
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
  note_waited(std::chrono::duration_cast<microseconds>(clock.now() - start));
  if (fd_ < 0 && fd >= 0) ::close(fd);
}

FolderLock::~FolderLock() {
  if (fd_ < 0) return;
  auto mine = std::find(held_here.begin(), held_here.end(), std::pair{dev_, ino_});
  if (mine != held_here.end()) held_here.erase(mine);
  // Closing the descriptor lets the lock go.
  ::close(fd_);
}

LockFileTry try_lock_file(const std::filesystem::path& folder, const char* name) {
  const UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), kReadFolderFlags));
  if (!dir.valid()) return {};
  return try_lock_file(dir.get(), name);
}

LockFileTry try_lock_file(int folder, const char* name, const LockFileJudge& judge) {
  LockFileTry out;
  UniqueFd fd(open_lock_file(folder, name, judge));
  if (!fd.valid()) return out;
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    out.fd = std::move(fd);
  } else {
    out.held_elsewhere = errno == EWOULDBLOCK;
  }
  return out;
}

LockWaitBudget::LockWaitBudget(std::chrono::milliseconds allowance, LockWaitClock clock)
    : left_(allowance), clock_(std::move(clock)), outer_(t_budget) {
  if (outer_ != nullptr) {
    left_ = std::min(left_, outer_->left());
    if (!clock_.now || !clock_.sleep) clock_ = outer_->clock();
  }
  if (!clock_.now || !clock_.sleep) clock_ = steady_clock_waits();
  t_budget = this;
}

LockWaitBudget::~LockWaitBudget() {
  t_budget = outer_;
}

void LockWaitBudget::spend(std::chrono::microseconds waited) {
  left_ = std::max(left_ - waited, microseconds{0});
  if (outer_ != nullptr) outer_->spend(waited);
}

}  // namespace ov
