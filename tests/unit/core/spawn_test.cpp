#include "core/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "core/unique_fd.h"
#include "fakes/waits.h"
#include "temp_dir.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The entries of /proc/<pid>/fd once the child has run its program (its exe is not ours).
std::set<std::string> descriptors_of(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    out.insert(e.path().filename());
  return out;
}

// Waits (bounded) until the child runs a program other than this test's, its arguments in place
// (the exec changes the exe link before it lays out the arguments).
bool runs_its_program(pid_t pid) {
  struct stat own {};
  ::stat("/proc/self/exe", &own);
  const std::string proc = "/proc/" + std::to_string(pid);
  return testing::wait_until([&] {
    struct stat exe {};
    return ::stat((proc + "/exe").c_str(), &exe) == 0 && exe.st_ino != own.st_ino &&
           !testing::read_text(proc + "/cmdline").empty();
  });
}

// A program started from the file opened and checked runs that file, whatever takes its name
// afterwards, and keeps its name where process lists look (argv[0], the exe link); the
// descriptor does not pass on to it.
TEST(SpawnFromFile, TheFileOpenedRunsWhateverTakesItsNameAfterwards) {
  testing::TempDir dir;
  const fs::path program = dir / "OmbrevaleEngine.exe";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms(0755));
  UniqueFd checked(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(checked.valid());
  struct stat opened {};
  ASSERT_EQ(::fstat(checked.get(), &opened), 0);
  // Another program renamed over the name between the check and the start.
  testing::write_text(dir / "swapped", "#!/bin/sh\ntouch \"$0.ran\"\n");
  fs::permissions(dir / "swapped", fs::perms(0755));
  fs::rename(dir / "swapped", program);

  SpawnSpec spec;
  spec.program = program;
  spec.program_fd = checked.get();
  spec.args = {"30"};
  auto pid = spawn_hidden(spec);
  ASSERT_TRUE(pid.ok()) << pid.error();
  ASSERT_TRUE(runs_its_program(pid.value()));
  const std::string proc = "/proc/" + std::to_string(pid.value());
  struct stat running {};
  ASSERT_EQ(::stat((proc + "/exe").c_str(), &running), 0);
  EXPECT_EQ(running.st_dev, opened.st_dev);
  EXPECT_EQ(running.st_ino, opened.st_ino);
  // Its name: argv[0] as given, and the file's own name in the exe link.
  const std::string cmdline = testing::read_text(proc + "/cmdline");
  EXPECT_EQ(cmdline, program.string() + std::string("\0"
                                                    "30\0",
                                                    4));
  EXPECT_EQ(fs::read_symlink(proc + "/exe").string(), program.string() + " (deleted)");
  // The program itself opens files for a moment on its way to its sleep (the loader's cache, its
  // libraries, the locale); one passed on stays.
  const std::set<std::string> streams{"0", "1", "2"};
  testing::wait_until([&] { return descriptors_of(pid.value()) == streams; });
  EXPECT_EQ(descriptors_of(pid.value()), streams);
  EXPECT_FALSE(fs::exists(dir / "OmbrevaleEngine.exe.ran"));
  EXPECT_TRUE(testing::kill_and_reap(pid.value()));
}

// A script's interpreter reads the script through /dev/fd: it gets the descriptor, and runs the
// script opened, not what took the name since.
TEST(SpawnFromFile, AScriptRunsTheFileOpened) {
  testing::TempDir dir;
  const fs::path script = dir / "engine";
  testing::write_text(script, "#!/bin/sh\necho opened > \"$1\"\n");
  fs::permissions(script, fs::perms(0755));
  UniqueFd checked(::open(script.c_str(), O_RDONLY | O_CLOEXEC));
  testing::write_text(dir / "other", "#!/bin/sh\necho other > \"$1\"\n");
  fs::permissions(dir / "other", fs::perms(0755));
  fs::rename(dir / "other", script);

  SpawnSpec spec;
  spec.program = script;
  spec.program_fd = checked.get();
  spec.args = {(dir / "said").string()};
  auto pid = spawn_hidden(spec);
  ASSERT_TRUE(pid.ok()) << pid.error();
  ASSERT_TRUE(testing::wait_until([&] { return !test_child(pid.value()).running; }))
      << "the script never ended";
  EXPECT_EQ(testing::read_text(dir / "said"), "opened\n");
}

// A file that cannot run fails the start with the system's text and its number.
TEST(SpawnFromFile, AFileThatCannotRunFailsWithTheSystemsText) {
  testing::TempDir dir;
  testing::write_text(dir / "plain", "not a program");
  fs::permissions(dir / "plain", fs::perms(0644));
  UniqueFd checked(::open((dir / "plain").c_str(), O_RDONLY | O_CLOEXEC));
  SpawnSpec spec;
  spec.program = dir / "plain";
  spec.program_fd = checked.get();
  auto pid = spawn_hidden(spec);
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error(), "Permission denied (os error 13)");
  EXPECT_EQ(pid.os_error(), EACCES);
}

}  // namespace
}  // namespace ov
