// The reader the tests, fakes and benchmarks share for other processes' files under /proc: a
// process that ends before or while it is read is gone, as a value, never an exception.
#include "fakes/proc_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "fakes/waits.h"

extern char** environ;

namespace ov::testing {
namespace {

// A child of this process that names itself `name` and waits to be ended; killed and reaped at
// the end of the test unless the test has reaped it.
struct WaitingChild {
  explicit WaitingChild(const char* name) : pid(::fork()) {
    if (pid == 0) {
      ::prctl(PR_SET_NAME, name);
      for (;;) ::pause();
    }
  }
  ~WaitingChild() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Reaps the ended child; its number is then no longer ours.
  pid_t reap() { return ::waitpid(std::exchange(pid, 0), nullptr, 0); }
  pid_t pid;
};

// A name with spaces and parentheses, as any program may give itself: it ends at the last ')'.
constexpr char kOddName[] = "a) b (c";

TEST(ProcFiles, ARunningProcessAZombieAndAReapedOne) {
  WaitingChild child(kOddName);
  const pid_t pid = child.pid;
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_until([&] {
    return read_proc_file(pid, "comm") == std::string(kOddName) + "\n";
  })) << "the child never took its name";

  const auto running = read_proc_stat(pid);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->comm, kOddName);
  EXPECT_NE(running->state, 'Z');
  EXPECT_EQ(running->ppid, ::getpid());
  EXPECT_GT(running->start_ticks, 0u);
  EXPECT_FALSE(process_ended(pid));
  EXPECT_EQ(read_proc_link(pid, "exe"), read_proc_link("/proc/self/exe"));
  const auto fds = list_proc_folder(pid, "fd");
  ASSERT_TRUE(fds);
  EXPECT_NE(std::find(fds->begin(), fds->end(), "0"), fds->end());
  const auto pids = proc_pids();
  EXPECT_NE(std::find(pids.begin(), pids.end(), pid), pids.end());

  // Ended, not yet reaped: a zombie has ended, and still shows.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return process_ended(pid); }));
  const auto zombie = read_proc_stat(pid);
  ASSERT_TRUE(zombie);
  EXPECT_EQ(zombie->state, 'Z');
  EXPECT_EQ(zombie->start_ticks, running->start_ticks);

  // Reaped: every reader says gone.
  ASSERT_EQ(child.reap(), pid);
  EXPECT_EQ(read_proc_file(pid, "stat"), std::nullopt);
  EXPECT_FALSE(read_proc_stat(pid));
  EXPECT_EQ(read_proc_link(pid, "exe"), std::nullopt);
  EXPECT_EQ(list_proc_folder(pid, "fd"), std::nullopt);
  EXPECT_TRUE(process_ended(pid));
}

// The fault a stream meets: the file opened while the process ran, read once it has gone (the
// kernel answers ESRCH, from which a stream's buffer throws).
TEST(ProcFiles, AProcessThatEndsBetweenTheOpenAndTheReadIsGone) {
  WaitingChild child("ends-as-read");
  const pid_t pid = child.pid;
  ASSERT_GT(pid, 0);
  const int fd = ::open(proc_path(pid, "stat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(child.reap(), pid);
  EXPECT_EQ(read_to_end(fd), std::nullopt);
  ::close(fd);
}

// Runs /bin/true over and over on a thread of its own until it ends, each child reaped at once,
// as a shell loop beside the suite does; `latest` is the newest child.
class ShortLivedPrograms {
 public:
  ShortLivedPrograms()
      : thread_([this] {
          char program[] = "/bin/true";
          char* argv[] = {program, nullptr};
          while (!stop_) {
            pid_t child = 0;
            if (::posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) break;
            latest = child;
            ::waitpid(child, nullptr, 0);
            ++ran;
          }
        }) {}
  ~ShortLivedPrograms() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<pid_t> latest{0};
  std::atomic<int> ran{0};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a watcher meets beside short-lived programs: each read here is of a program about to end
// and be reaped, so that many a read meets one that is gone by its open, and some one that goes
// between the open and the read. Each reads as running, ended or gone; nothing throws.
TEST(ProcFiles, ProgramsThatEndWhileTheyAreRead) {
  ShortLivedPrograms programs;
  int reads = 0, gone = 0;
  const bool done = wait_until([&] {
    for (int i = 0; i < 100; ++i) {
      const pid_t pid = programs.latest;
      if (pid == 0) continue;
      ++reads;
      gone += !read_proc_stat(pid);
      (void)read_proc_file(pid, "cmdline");
      (void)read_proc_link(pid, "exe");
      (void)list_proc_folder(pid, "fd");
    }
    return programs.ran >= 50;
  });
  EXPECT_TRUE(done) << reads << " reads beside " << programs.ran << " programs";
  EXPECT_GT(gone, 0) << "no program was gone by its read in " << reads << " reads";
}

}  // namespace
}  // namespace ov::testing
