#include "core/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "temp_dir.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

Output run_sh(const std::string& script, const EnvOverrides& env = {},
              std::chrono::milliseconds timeout = 60s) {
  auto r = run_capture("/bin/sh", {"-c", script}, env, timeout);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : Output{};
}

TEST(Process, CapturesOutputExitCodeAndEnvironment) {
  struct Case {
    const char* script;
    EnvOverrides env;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {"echo hi; echo oops >&2; exit 3", {}, 3, "hi\n", "oops\n"},
      {"printf %s \"$OV_A-$OV_B\"", {{"OV_A", "one"}, {"OV_B", "t w o"}}, 0, "one-t w o", ""},
      {"printf %s \"$HOME\"", {{"HOME", "/elsewhere"}}, 0, "/elsewhere", ""},
      {"kill -9 $$", {}, 128 + 9, "", ""},
      // stdin is /dev/null, so reading it ends at once.
      {"cat; echo done", {}, 0, "done\n", ""},
  };
  for (const auto& c : cases) {
    Output o = run_sh(c.script, c.env);
    EXPECT_EQ(o.exit_code, c.code) << c.script;
    EXPECT_EQ(o.out, c.out) << c.script;
    EXPECT_EQ(o.err, c.err) << c.script;
    EXPECT_FALSE(o.timed_out) << c.script;
  }
}

TEST(Process, InheritsOurEnvironment) {
  ::setenv("OV_PROCESS_TEST_INHERITED", "kept", 1);
  EXPECT_EQ(run_sh("printf %s \"$OV_PROCESS_TEST_INHERITED\"").out, "kept");
}

// Several MB on both streams at once: reading one stream to its end before the other would
// leave the child blocked on a full pipe.
TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  Output o = run_sh(
      "i=0; while [ $i -lt 4 ]; do head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; "
      "i=$((i+1)); done");
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out.size(), 4u << 20);
  EXPECT_EQ(o.err.size(), 4u << 20);
}

// A real child is the point here; the sleep never finishes within the time-out, which leaves a
// busy machine ample time to start the shell and let it say so.
TEST(Process, TimeOutKillsAndReaps) {
  const auto start = std::chrono::steady_clock::now();
  Output o = run_sh("echo started; sleep 30", {}, 5s);
  EXPECT_TRUE(o.timed_out);
  EXPECT_EQ(o.out, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(Process, OnlyStandardStreamsPassToTheChild) {
  // A descriptor of ours without close-on-exec must still not reach the child.
  int opened = ::open("/dev/null", O_RDONLY);
  int leaky = ::fcntl(opened, F_DUPFD, 100);  // far above what ls itself opens
  ::close(opened);
  ASSERT_GE(leaky, 100);
  Output o = run_sh("ls /proc/self/fd");
  ::close(leaky);
  EXPECT_EQ(o.out.find(std::to_string(leaky) + "\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("0\n1\n2\n"), std::string::npos) << o.out;
}

TEST(Process, ChildRunsInItsOwnSession) {
  // Field 6 of /proc/<pid>/stat is the session id.
  Output o = run_sh("cut -d' ' -f6 /proc/$$/stat; echo $$");
  std::istringstream in(o.out);
  long sid = 0, pid = -1;
  in >> sid >> pid;
  EXPECT_EQ(sid, pid) << o.out;
}

TEST(Process, SpawnWaitAndKill) {
  auto running = Child::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(running.ok()) << running.error();
  Child child = std::move(running).value();
  auto early = child.try_wait();
  ASSERT_TRUE(early.ok());
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE(child.kill().ok());
  auto code = child.wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 128 + 9);
  auto after = child.try_wait();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->value_or(-1), 128 + 9);
  EXPECT_TRUE(child.kill().ok());  // harmless once reaped
}

TEST(Process, SpawnFailuresNameNoPath) {
  testing::TempDir dir;
  for (const auto& program : {dir / "absent", std::filesystem::path("relative/sh")}) {
    auto r = Child::spawn(program, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  }
  testing::write_text(dir / "not-executable", "#!/bin/sh\n");
  // Root may still not run a file without any execute bit.
  auto r = run_capture(dir / "not-executable", {}, {}, 5s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace ov
