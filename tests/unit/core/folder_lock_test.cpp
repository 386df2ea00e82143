#include "core/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/durable_write.h"
#include "core/guarded.h"
#include "fakes/platform/other_account.h"
#include "temp_dir.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::microseconds;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Time that passes only when a wait sleeps.
struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  LockWaitClock clock() {
    return {[this] { return t; }, [this](microseconds d) { t += d; }};
  }
};

// Holds a folder's turn on a thread of its own (a second writer) until the object ends.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(const fs::path& folder)
      : thread_([this, folder] {
          FolderLock lock(folder);
          took_.set_value(lock.held());
          release_.get_future().wait();
        }) {
    held_ = took_.get_future().get();
  }
  ~HeldElsewhere() {
    release_.set_value();
    thread_.join();
  }
  bool held() const { return held_; }

 private:
  std::promise<bool> took_;
  std::promise<void> release_;
  bool held_ = false;
  std::thread thread_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A folder made open to others, as an earlier version made the launcher's folders.
fs::path open_folder(const fs::path& path) {
  fs::create_directory(path);
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(FolderLock, TheLockFileIsMadeForThePlayerAloneWithoutChangingTheFolder) {
  TempDir dir;
  const fs::path folder = open_folder(dir / "data");
  FolderLock lock(folder);
  ASSERT_TRUE(lock.held());
  struct stat st {};
  ASSERT_EQ(::lstat((folder / kFolderLockFileName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(mode_of(folder) & 07777, 0755u);
}

// Whatever else stands at the lock file's name is not used, not written through and not waited
// for: the write goes on as it would without the lock.
TEST(FolderLock, AnUnfitLockFileIsNeitherUsedNorWaitedFor) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& at, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"a link to the player's own lock file",
       [](const fs::path& at, const fs::path& elsewhere) {
         write_text(elsewhere, "");
         ::chmod(elsewhere.c_str(), 0600);
         fs::create_symlink(elsewhere, at);
       }},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0600); }},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
      {"a file open to others",
       [](const fs::path& at, const fs::path&) {
         write_text(at, "");
         ::chmod(at.c_str(), 0644);
       }},
      {"another account's file",
       [](const fs::path& at, const fs::path&) {
         write_text(at, "");
         ::chmod(at.c_str(), 0600);
         (void)::chown(at.c_str(), testing::kOtherAccount, testing::kOtherAccount);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path folder = open_folder(dir / "data");
    const fs::path at = folder / kFolderLockFileName;
    // Only root can give a file to another account.
    if (std::string(c.what) == "another account's file" && ::geteuid() != 0) continue;
    c.plant(at, dir / "elsewhere.lock");
    const mode_t planted = mode_of(at);

    FakeClock fake;
    LockWaitBudget budget(10s, fake.clock());
    FolderLock lock(folder);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(budget.left(), microseconds(10s));
    EXPECT_TRUE(write_file_durably(folder / "settings.json", "{}", 1 << 20).ok());
    EXPECT_EQ(read_text(folder / "settings.json"), "{}");
    EXPECT_EQ(mode_of(at), planted);
    if (fs::exists(dir / "elsewhere.lock")) {
      EXPECT_EQ(mode_of(dir / "elsewhere.lock") & 0777, 0600u);
    }
  }
}

// A folder judged by a rule that knows more than the modes (a drive whose owners and modes are
// the mount's) hands its judgement in: a lock file it takes is held, and held as any other (one
// holder at a time, for the folder's turn and for a long turn alike); one it refuses is neither
// used nor waited for; and it never sees anything but a regular file.
TEST(FolderLock, TheLockFileIsJudgedByTheJudgementHandedIn) {
  TempDir dir;
  const fs::path folder = open_folder(dir / "data");
  const fs::path at = folder / kFolderLockFileName;
  // As a drive whose modes are the mount's shows every file.
  write_text(at, "");
  ::chmod(at.c_str(), 0777);
  write_text(folder / "update.lock", "");
  ::chmod((folder / "update.lock").c_str(), 0777);
  const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  std::vector<mode_t> seen;
  const LockFileJudge takes = [&seen](int, const struct stat& st) {
    seen.push_back(st.st_mode);
    return true;
  };
  const LockFileJudge refuses = [](int, const struct stat&) { return false; };

  EXPECT_FALSE(FolderLock(dirfd, 0ms).held()) << "by its modes, others may open it";
  EXPECT_FALSE(try_lock_file(dirfd, "update.lock").fd.valid());
  {
    FolderLock held(dirfd, 0ms, takes);
    ASSERT_TRUE(held.held());
    EXPECT_FALSE(
        std::async(std::launch::async, [&] { return FolderLock(dirfd, 0ms, takes).held(); }).get());
    LockFileTry update = try_lock_file(dirfd, "update.lock", takes);
    ASSERT_TRUE(update.fd.valid());
    EXPECT_TRUE(try_lock_file(dirfd, "update.lock", takes).held_elsewhere);
  }
  EXPECT_TRUE(
      std::async(std::launch::async, [&] { return FolderLock(dirfd, 0ms, takes).held(); }).get());
  for (const mode_t mode : seen) EXPECT_TRUE(S_ISREG(mode)) << std::oct << mode;

  // A file closed to others that the judgement refuses.
  ::chmod(at.c_str(), 0600);
  FakeClock fake;
  LockWaitBudget budget(10s, fake.clock());
  EXPECT_FALSE(FolderLock(dirfd, 10s, refuses).held());
  EXPECT_EQ(budget.left(), microseconds(10s));
  EXPECT_FALSE(try_lock_file(dirfd, "update.lock", refuses).fd.valid());

  // Something else at the name never reaches the judgement.
  fs::remove(at);
  ::mkfifo(at.c_str(), 0600);
  seen.clear();
  EXPECT_FALSE(FolderLock(dirfd, 0ms, takes).held());
  EXPECT_TRUE(seen.empty());
  ::close(dirfd);
}

TEST(FolderLock, ACommandWaitsAtMostItsBudgetInAllHoweverManyWritesItMakes) {
  TempDir dir;
  FakeClock fake;
  {
    HeldElsewhere other(dir.path());
    ASSERT_TRUE(other.held());
    LockWaitBudget budget(kWindowThreadLockWait, fake.clock());
    const auto start = fake.t;
    for (int write = 0; write < 5; ++write) EXPECT_FALSE(FolderLock(dir.path()).held());
    EXPECT_EQ(fake.t - start, kWindowThreadLockWait);
    EXPECT_EQ(budget.left(), microseconds(0));
    // A budget made within gets no more than is left of it.
    LockWaitBudget inner(5s);
    EXPECT_EQ(inner.left(), microseconds(0));
  }
  {
    // A spent budget still takes a free folder at its first try.
    LockWaitBudget budget(0ms, fake.clock());
    EXPECT_TRUE(FolderLock(dir.path()).held());
  }
  {
    // The patience of one take still holds within a larger budget.
    HeldElsewhere other(dir.path());
    LockWaitBudget budget(60s, fake.clock());
    const auto start = fake.t;
    EXPECT_FALSE(FolderLock(dir.path(), 2s).held());
    EXPECT_EQ(fake.t - start, 2s);
    EXPECT_EQ(budget.left(), microseconds(58s));
  }
}

// A thread holding a lock that the window's thread also takes (the log's, the settings') makes
// the window wait along with it: all its folder waits over that stretch stay short. The
// engine's lock, held for whole engine calls, does not shorten them.
TEST(FolderLock, WaitsWhileHoldingALockTheWindowTakesAreShortOverTheWholeHold) {
  TempDir dir;
  HeldElsewhere other(dir.path());
  ASSERT_TRUE(other.held());
  FakeClock fake;
  LockWaitBudget clock_only(1h, fake.clock());
  Guarded<int> log(LockRank::Log);
  Guarded<int> settings(LockRank::Settings);
  Guarded<int> engine(LockRank::Engine);
  for (int hold = 0; hold < 2; ++hold) {
    auto start = fake.t;
    {
      auto held_settings = settings.lock();
      EXPECT_FALSE(FolderLock(dir.path()).held());
      auto held_log = log.lock();
      EXPECT_FALSE(FolderLock(dir.path()).held());
      EXPECT_FALSE(FolderLock(dir.path()).held());
    }
    EXPECT_EQ(fake.t - start, FolderLock::kSharedLockPatience) << "hold " << hold;
  }
  auto start = fake.t;
  {
    auto held_engine = engine.lock();
    EXPECT_FALSE(FolderLock(dir.path(), 3s).held());
  }
  EXPECT_EQ(fake.t - start, 3s);
}

// Another account on the machine can open a folder the player left open to others and hold
// the system's lock on the folder itself, but it can neither make nor open the folder's lock
// file, so it never holds the player's turn.
TEST(FolderLock, AnotherAccountCannotHoldTheTurnOfAFolderOpenToIt) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const fs::path used = open_folder(dir / "used");  // its lock file is already there
  const fs::path fresh = open_folder(dir / "fresh");
  ASSERT_TRUE(FolderLock(used).held());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    testing::OtherAccountHolder other({used, fresh});
    ASSERT_TRUE(other.holding());
    std::vector<std::string> report = other.report();
    std::sort(report.begin(), report.end());
    EXPECT_EQ(report,
              (std::vector<std::string>{"held " + fresh.string(), "held " + used.string()}));
    for (const fs::path& folder : {used, fresh}) {
      EXPECT_TRUE(FolderLock(folder, 0ms).held()) << folder;
      EXPECT_EQ(mode_of(folder) & 07777, 0755u);
    }
  }
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// A holder that removes the lock file before it lets the turn go (as a refused start takes back
// the lock file it made): a writer that was waiting on that file takes its turn on the file at
// the name, so no writer after it can take the turn alongside.
TEST(FolderLock, AWaiterTakesItsTurnOnTheFileAtTheNameWhenTheHolderRemovedIt) {
  TempDir dir;
  const fs::path lock_file = dir.path() / kFolderLockFileName;
  std::promise<void> remove_and_release;
  std::promise<void> released;
  std::promise<void> holding;
  std::thread holder([&] {
    {
      FolderLock lock(dir.path());
      holding.set_value();
      remove_and_release.get_future().wait();
      EXPECT_EQ(::unlink(lock_file.c_str()), 0);
    }
    released.set_value();
  });
  holding.get_future().wait();
  // Once the writer waits on the file the holder has, the holder removes it and lets go.
  bool asked = false;
  LockWaitClock clock{[] { return std::chrono::steady_clock::now(); },
                      [&](microseconds) {
                        if (asked) return;
                        asked = true;
                        remove_and_release.set_value();
                        released.get_future().wait();
                      }};
  LockWaitBudget budget(60s, clock);
  FolderLock lock(dir.path());
  holder.join();
  ASSERT_TRUE(lock.held());
  EXPECT_TRUE(asked);
  // The turn held is the one on the file at the name: nobody else takes it.
  ASSERT_TRUE(fs::exists(lock_file));
  const int other = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

}  // namespace
}  // namespace ov
