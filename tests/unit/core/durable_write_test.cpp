#include "core/durable_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "core/folder_lock.h"
#include "fakes/platform/crash_child.h"
#include "fakes/platform/small_disk.h"
#include "fakes/platform/special_files.h"
#include "temp_dir.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The most the readers of these files take.
constexpr std::uint64_t kLimit = 1 << 20;

TEST(DurableWrite, SideFileNames) {
  EXPECT_EQ(side_file_path("/d/settings.json", "pending"), fs::path("/d/settings.pending"));
  EXPECT_EQ(side_file_path("/d/GameUserSettings.ini", "previous"),
            fs::path("/d/GameUserSettings.previous"));
  EXPECT_EQ(side_file_path("/d/noext", "pending"), fs::path("/d/noext.pending"));
  EXPECT_EQ(side_file_path("/d/a.b.json", "pending"), fs::path("/d/a.b.pending"));
}

TEST(DurableWrite, NewTargetLeavesOnlyTarget) {
  TempDir dir;
  for (const std::string bytes : {"{\n  \"a\": 1\n}", ""}) {
    const auto target = dir / "new.json";
    fs::remove(target);
    ASSERT_TRUE(write_file_durably(target, bytes, kLimit).ok());
    EXPECT_EQ(read_text(target), bytes);
    EXPECT_FALSE(fs::exists(dir / "new.pending"));
    EXPECT_FALSE(fs::exists(dir / "new.previous"));
  }
}

TEST(DurableWrite, ExistingTargetIsCopiedToPrevious) {
  TempDir dir;
  const auto target = dir / "settings.json";
  write_text(target, "old");
  write_text(dir / "settings.pending", "stale pending from a failed write, longer than new");
  write_text(dir / "settings.previous", "older");
  ASSERT_TRUE(write_file_durably(target, "new", kLimit).ok());
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(read_text(dir / "settings.previous"), "old");
  EXPECT_FALSE(fs::exists(dir / "settings.pending"));
}

TEST(DurableWrite, TheTargetsModeKeptOnlyWhenAsked) {
  struct Case {
    const char* name;
    std::optional<mode_t> before;  // the target's mode; nullopt: no target
    TargetMode asked;
    mode_t after;
  } cases[] = {
      {"read-only kept", 0444, TargetMode::Kept, 0444},
      {"owner only kept", 0600, TargetMode::Kept, 0600},
      {"no target: a new file's mode", std::nullopt, TargetMode::Kept, 0644},
      {"not asked: a new file's mode", 0444, TargetMode::Fresh, 0644},
  };
  const mode_t umask_before = ::umask(022);
  for (const auto& c : cases) {
    TempDir dir;
    const auto target = dir / "GameUserSettings.ini";
    if (c.before) {
      write_text(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), *c.before), 0);
    }
    ASSERT_TRUE(write_file_durably(target, "new", kLimit, c.asked).ok()) << c.name;
    EXPECT_EQ(read_text(target), "new") << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
  }
  ::umask(umask_before);
}

TEST(DurableWrite, TargetsDifferingInExtensionShareSideFiles) {
  TempDir dir;
  write_text(dir / "x.json", "json");
  write_text(dir / "x.ini", "ini");
  ASSERT_TRUE(write_file_durably(dir / "x.json", "J", kLimit).ok());
  ASSERT_TRUE(write_file_durably(dir / "x.ini", "I", kLimit).ok());
  EXPECT_EQ(read_text(dir / "x.previous"), "ini");
  EXPECT_EQ(read_text(dir / "x.json"), "J");
  EXPECT_EQ(read_text(dir / "x.ini"), "I");
}

// Root ignores permissions, so failures come from the layout: a folder where a file must go.
TEST(DurableWrite, FailuresKeepTargetAndNameNoPath) {
  struct Case {
    const char* name;
    const char* folder_at;  // side file replaced by a folder
    bool target_exists;
    std::string error;
  };
  const Case cases[] = {
      {"folder at pending path", "t.pending", true, "Is a directory (os error 21)"},
      {"folder at previous path", "t.previous", true, "Is a directory (os error 21)"},
      {"folder at pending path, no target", "t.pending", false, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto target = dir / "t.json";
    if (c.target_exists) write_text(target, "keep");
    fs::create_directory(dir / c.folder_at);
    Status s = write_file_durably(target, "new", kLimit);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
    EXPECT_EQ(s.error().find(dir.path().string()), std::string::npos) << c.name;
    if (c.target_exists) {
      EXPECT_EQ(read_text(target), "keep") << c.name;
    } else {
      EXPECT_FALSE(fs::exists(target)) << c.name;
    }
  }
}

TEST(DurableWrite, MissingFolderOrFolderAtTargetFail) {
  TempDir dir;
  Status missing = write_file_durably(dir / "absent" / "t.json", "x", kLimit);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "absent"));

  fs::create_directories(dir / "t.json" / "inner");
  Status onto_folder = write_file_durably(dir / "t.json", "x", kLimit);
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_TRUE(fs::is_directory(dir / "t.json"));
  EXPECT_FALSE(fs::exists(dir / "t.pending"));  // a write that fails takes its pending file back
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// Links planted at both side files: the write goes on, replaces each link, and the files they
// point to stay as they were.
TEST(DurableWrite, LinksAtTheSideFilesAreReplacedNotFollowed) {
  TempDir dir;
  TempDir outside;
  const auto target = dir / "t.json";
  write_text(target, "old");
  for (const char* name : {"t.pending", "t.previous"}) {
    write_text(outside / name, "outside");
    fs::create_symlink(outside / name, dir / name);
  }
  ASSERT_TRUE(write_file_durably(target, "new", kLimit).ok());
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(read_text(dir / "t.previous"), "old");
  EXPECT_FALSE(fs::is_symlink(dir / "t.previous"));
  for (const char* name : {"t.pending", "t.previous"})
    EXPECT_EQ(read_text(outside / name), "outside");
}

// The previous copy is kept only of a regular file at the name itself within the reader's limit.
// Anything else (a huge sparse file, a link to an endless file of /proc, a FIFO, a link to a
// file elsewhere) gets no copy: the write answers at once, replaces it, writes nothing large and
// leaves an older copy as it was.
TEST(DurableWrite, PreviousCopyOnlyOfARegularFileAtTheNameWithinTheLimit) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& target, const fs::path& elsewhere)> plant;
    bool copied;
  };
  const Case cases[] = {
      {"file at the limit",
       [](const fs::path& t, const fs::path&) { write_text(t, std::string(kLimit, 'a')); }, true},
      {"sparse file of 3 GiB",
       [](const fs::path& t, const fs::path&) {
         write_text(t, "{}");
         fs::resize_file(t, std::uint64_t{3} << 30);
       },
       false},
      {"file one byte over the limit",
       [](const fs::path& t, const fs::path&) { write_text(t, std::string(kLimit + 1, 'a')); },
       false},
      {"link to /proc/self/pagemap",
       [](const fs::path& t, const fs::path&) { fs::create_symlink("/proc/self/pagemap", t); },
       false},
      {"FIFO", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); },
       false},
      {"link to a file elsewhere",
       [](const fs::path& t, const fs::path& elsewhere) {
         write_text(elsewhere / "theirs.json", "theirs");
         fs::create_symlink(elsewhere / "theirs.json", t);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir elsewhere;
    const auto target = dir / "settings.json";
    write_text(dir / "settings.previous", "older");
    c.plant(target, elsewhere.path());
    const Status s = testing::within<Status>(
        testing::kPatience, c.name, [&] { return write_file_durably(target, "new", kLimit); });
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(read_text(target), "new");
    EXPECT_FALSE(fs::exists(dir / "settings.pending"));
    const auto previous = fs::file_size(dir / "settings.previous");
    if (c.copied) {
      EXPECT_EQ(previous, kLimit);
    } else {
      EXPECT_EQ(read_text(dir / "settings.previous"), "older");
    }
    std::uintmax_t written = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) written += fs::file_size(e.path());
    EXPECT_LE(written, kLimit + 3);
    if (fs::exists(elsewhere / "theirs.json")) {
      EXPECT_EQ(read_text(elsewhere / "theirs.json"), "theirs");
    }
  }
}

// Two launchers on one data folder write the same files: each writer's side files would meet the
// other's at the pending name ("No such file or directory", "File exists"), so the writes of one
// folder take turns, between processes as between threads.
TEST(DurableWriteTurns, DISABLED_Writer) {
  const char* file = std::getenv("OV_TURNS_FILE");
  ASSERT_NE(file, nullptr);
  for (int n = 0; n < 150; ++n) {
    ASSERT_TRUE(write_file_durably(file, "child " + std::to_string(n), kLimit).ok());
    ASSERT_TRUE(replace_file_whole(fs::path(file).parent_path() / "backup.json", "child").ok());
  }
}

TEST(DurableWriteTurns, TwoProcessesAndThreadsWritingOneFolderNeverFailEachOther) {
  TempDir dir;
  const auto target = dir / "settings.json";
  auto child = testing::start_test_child("DurableWriteTurns.DISABLED_Writer",
                                         {{"OV_TURNS_FILE", target.string()}});
  ASSERT_TRUE(child.ok()) << child.error();
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  auto writer = [&](const std::string& who) {
    for (int n = 0; n < 150; ++n) {
      Status s = n % 2 ? write_file_durably(target, who + " " + std::to_string(n), kLimit)
                       : replace_file_whole(dir / "backup.json", who);
      if (!s.ok()) {
        std::lock_guard hold(failures_mutex);
        failures.push_back(who + ": " + s.error());
      }
    }
  };
  std::thread other(writer, "thread");
  writer("parent");
  other.join();
  auto code = child.value().wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), 0) << "the other process failed a write";
  EXPECT_EQ(failures, std::vector<std::string>{});
  // Whole versions only, and no side file left behind.
  const std::string text = read_text(target);
  EXPECT_TRUE(text.rfind("child ", 0) == 0 || text.rfind("parent ", 0) == 0 ||
              text.rfind("thread ", 0) == 0)
      << text;
  EXPECT_FALSE(fs::exists(dir / "settings.pending"));
  EXPECT_FALSE(fs::exists(dir / "backup.pending"));
}

TEST(FolderLock, HeldUntilItsHolderLetsGoAndNeverWaitedForPastPatience) {
  TempDir dir;
  {
    FolderLock first(dir.path());
    ASSERT_TRUE(first.held());
    bool impatient_held = true;
    std::thread([&] {
      impatient_held = FolderLock(dir.path(), std::chrono::milliseconds(0)).held();
    }).join();
    EXPECT_FALSE(impatient_held);
  }
  FolderLock after(dir.path(), std::chrono::milliseconds(0));
  EXPECT_TRUE(after.held());
  {
    // A thread holding the folder holds it again at once (a list's read, change and write around
    // the durable write), and the inner holder's end keeps others out until the outer one's.
    FolderLock outer(dir.path());
    {
      FolderLock inner(dir.path(), std::chrono::milliseconds(0));
      EXPECT_TRUE(inner.held());
      EXPECT_TRUE(write_file_durably(dir / "nested.json", "x", kLimit).ok());
    }
    bool other_got_it = true;
    std::thread([&] {
      other_got_it = FolderLock(dir.path(), std::chrono::milliseconds(0)).held();
    }).join();
    EXPECT_FALSE(other_got_it);
  }
  // A folder that is not there is not locked; the write that follows fails on its own.
  FolderLock missing(dir / "missing");
  EXPECT_FALSE(missing.held());
  EXPECT_FALSE(write_file_durably(dir / "missing" / "x.json", "x", kLimit).ok());
}

// One version of the crash child's file: its number, a filler and an end mark, so a cut-off
// copy is told from a whole one.
std::string version(long n) {
  return std::string("v").append(std::to_string(n)).append(":") +
         std::string(256 << 10, static_cast<char>('a' + n % 26)) + ":end";
}

// The child: writes versions 0, 1, 2, ... of OV_CRASH_FILE durably until it is killed.
TEST(DurableWriteCrash, DISABLED_Child) {
  const char* file = std::getenv("OV_CRASH_FILE");
  ASSERT_NE(file, nullptr);
  for (long n = 0;; ++n) ASSERT_TRUE(write_file_durably(file, version(n), kLimit).ok());
}

TEST(DurableWriteCrash, KilledMidWriteTheTargetIsAWholeVersion) {
  for (int kill_after_ms : {0, 3, 11, 29, 61}) {
    SCOPED_TRACE(kill_after_ms);
    TempDir dir;
    const auto target = dir / "t.json";
    int code = testing::kill_child_after(
        "DurableWriteCrash.DISABLED_Child", {{"OV_CRASH_FILE", target.string()}},
        std::chrono::milliseconds(kill_after_ms), [&] { return fs::exists(target); });
    EXPECT_EQ(code, 128 + SIGKILL);
    const std::string text = read_text(target);
    const long n = std::stol(text.substr(1));
    EXPECT_EQ(text, version(n));
    // The next start writes again over whatever side files the kill left.
    ASSERT_TRUE(write_file_durably(target, "after", kLimit).ok());
    EXPECT_EQ(read_text(target), "after");
    EXPECT_EQ(read_text(dir / "t.previous"), version(n));
  }
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// The file whose mode the file-size limit's signal notes, and the mode it had then.
const char* g_watched_file = nullptr;
volatile mode_t g_mode_when_cut = 0;

// Runs in the writing thread at the write the limit cuts off, before the write returns: what
// the file shows at that moment.
void note_mode_when_cut(int) {
  struct stat st {};
  if (g_watched_file != nullptr && ::lstat(g_watched_file, &st) == 0)
    g_mode_when_cut = st.st_mode & 07777;
}

// The process's umask, file-size limit and SIGXFSZ handling for one test, put back after it.
// A write past the limit fails with "File too large"; the signal it raises notes the watched
// file's mode.
class WriteLimits {
 public:
  WriteLimits() : umask_(::umask(0)) {
    ::getrlimit(RLIMIT_FSIZE, &size_);
    struct sigaction note {};
    note.sa_handler = note_mode_when_cut;
    ::sigaction(SIGXFSZ, &note, &xfsz_);
  }
  ~WriteLimits() {
    ::setrlimit(RLIMIT_FSIZE, &size_);
    ::sigaction(SIGXFSZ, &xfsz_, nullptr);
    ::umask(umask_);
  }
  // Files may grow to `bytes` at most; a write past it fails with "File too large".
  void cap_files(rlim_t bytes) {
    rlimit capped = size_;
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  void uncap() { ::setrlimit(RLIMIT_FSIZE, &size_); }

 private:
  mode_t umask_;
  rlimit size_{};
  struct sigaction xfsz_ {};
};

// The pending file has its final permission bits before its first byte, whatever the umask
// allows: another account that opens it at any moment of the write gets nothing it could not
// read in the file itself. A write cut off part-way (here by the file-size limit) shows the
// bits it had at that moment; then the pending file goes.
TEST(DurableWrite, ThePendingFileIsNeverOpenToMoreThanItsFinalMode) {
  struct Case {
    const char* name;
    std::optional<mode_t> target;  // the target's mode; nullopt: no target
    TargetMode asked;
    mode_t pending;
  } cases[] = {
      {"kept, the player's alone", 0600, TargetMode::Kept, 0600},
      {"kept, read-only for the player and the group", 0440, TargetMode::Kept, 0440},
      {"private", 0644, TargetMode::Private, 0600},
      {"private, no target", std::nullopt, TargetMode::Private, 0600},
      {"fresh: a new file's, here with no umask", 0600, TargetMode::Fresh, 0666},
  };
  WriteLimits limits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir / "GameUserSettings.ini";
    if (c.target) {
      write_text(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), *c.target), 0);
    }
    const std::string pending = (dir / "GameUserSettings.pending").string();
    g_watched_file = pending.c_str();
    g_mode_when_cut = 0;
    limits.cap_files(4);
    Status s = write_file_durably(target, "longer than four bytes", kLimit, c.asked);
    limits.uncap();
    g_watched_file = nullptr;
    EXPECT_EQ(s.error(), "File too large (os error 27)");
    EXPECT_EQ(g_mode_when_cut, c.pending);
    EXPECT_FALSE(fs::exists(pending));
    if (c.target) {
      EXPECT_EQ(read_text(target), "old");
    }
  }
}

// A write into a file system without room for it (a nearly full home on a small tmpfs; where
// the machine does not let the test mount one, a file-size limit cuts the write off the same
// way). Whichever step runs out of room, the folder is left as the write found it: the target
// and its previous copy with their bytes, no pending or part file, and the room it had.
TEST(DurableWrite, AWriteThatDoesNotFitLeavesTheFolderAndItsRoomAsTheyWere) {
  struct Case {
    const char* name;
    std::size_t target_bytes;
    std::size_t new_bytes;
    std::function<Status(const fs::path& target, const std::string& bytes)> write;
  };
  const std::size_t disk = 1 << 20;
  const Case cases[] = {
      {"durable write: the new bytes do not fit", 1000, 2 * disk,
       [](const fs::path& t, const std::string& b) { return write_file_durably(t, b, kLimit); }},
      {"durable write: the previous copy does not fit", 600 << 10, 100 << 10,
       [](const fs::path& t, const std::string& b) { return write_file_durably(t, b, kLimit); }},
      {"whole replacement", 1000, 2 * disk,
       [](const fs::path& t, const std::string& b) { return replace_file_whole(t, b); }},
      {"a secret's", 1000, 2 * disk,
       [](const fs::path& t, const std::string& b) { return write_private_file_durably(t, b); }},
      {"put in place under a part name", 1000, 2 * disk,
       [](const fs::path& t, const std::string& b) {
         return put_file_in_place(side_file_path(t, "part"), t, b);
       }},
  };
  WriteLimits limits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::SmallDisk small(dir / "home", disk);
    const fs::path home = dir / "home";
    const auto target = home / "t.json";
    const std::string old_bytes(c.target_bytes, 'o');
    write_text(target, old_bytes);
    write_text(home / "t.previous", "older");
    const std::uint64_t used = small.used();
    // Without the small disk, files may not grow past a third of it: the same steps fail.
    if (!small.mounted()) limits.cap_files(disk / 3);
    const Status s = c.write(target, std::string(c.new_bytes, 'n'));
    limits.uncap();
    EXPECT_EQ(s.error(), small.mounted() ? "No space left on device (os error 28)"
                                         : "File too large (os error 27)");
    EXPECT_EQ(read_text(target), old_bytes);
    EXPECT_EQ(read_text(home / "t.previous"), "older");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home)) {
      if (e.path().filename() != kFolderLockFileName) names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"t.json", "t.previous"}));
    EXPECT_EQ(small.used(), used);
  }
}

}  // namespace
}  // namespace ov
