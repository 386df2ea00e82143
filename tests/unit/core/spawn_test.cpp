#include "core/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/process.h"
#include "core/unique_fd.h"
#include "fakes/emulator/own_binfmt.h"
#include "fakes/proc_files.h"
#include "fakes/waits.h"
#include "temp_dir.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The entries of /proc/<pid>/fd once the child has run its program (its exe is not ours).
std::set<std::string> descriptors_of(pid_t pid) {
  const auto names = testing::list_proc_folder(pid, "fd").value_or(std::vector<std::string>{});
  return {names.begin(), names.end()};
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
           !testing::read_proc_file(proc + "/cmdline").value_or("").empty();
  });
}

// A program started from the file opened and checked runs that file, whatever takes its name
// afterwards, and keeps its name where process lists look (argv[0], the exe link). It holds that
// file as its descriptor 3 (open for an interpreter that reads it by /proc/self/fd/3, until a
// program of ours closes it), and nothing else besides its three streams.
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
  // A descriptor the caller left open does not pass on.
  UniqueFd stray(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));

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
  const std::string cmdline = testing::read_proc_file(proc + "/cmdline").value_or("");
  EXPECT_EQ(cmdline, program.string() + std::string("\0"
                                                    "30\0",
                                                    4));
  EXPECT_EQ(testing::read_proc_link(proc + "/exe"), program.string() + " (deleted)");
  // The program itself opens files for a moment on its way to its sleep (the loader's cache, its
  // libraries, the locale); what was passed on stays.
  const std::set<std::string> passed{"0", "1", "2", "3"};
  EXPECT_TRUE(testing::wait_until([&] { return testing::asleep_in_its_program(pid.value()); }));
  EXPECT_EQ(descriptors_of(pid.value()), passed);
  struct stat held {};
  ASSERT_EQ(::stat((proc + "/fd/3").c_str(), &held), 0);
  EXPECT_EQ(held.st_dev, opened.st_dev);
  EXPECT_EQ(held.st_ino, opened.st_ino);
  EXPECT_EQ(::fcntl(checked.get(), F_GETFD), FD_CLOEXEC) << "the caller's descriptor is its own";
  EXPECT_FALSE(fs::exists(dir / "OmbrevaleEngine.exe.ran"));
  EXPECT_TRUE(testing::kill_and_reap(pid.value()));
}

// A script's interpreter reads the script through /proc/self/fd: it gets the descriptor, and runs
// the script opened, not what took the name since.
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

// Programs of another machine's kind run through an emulator registered with binfmt_misc
// (FEX-Emu, box64, qemu-user), which the kernel hands the program's path, and with the flag O
// (C implies it) the file itself (fakes/emulator/own_binfmt.h).
// The child's side: OV_EMULATED_IN names the folder.
TEST(SpawnFromFile, DISABLED_ThroughAnEmulatorChild) {
  const char* folder = std::getenv("OV_EMULATED_IN");
  if (folder == nullptr || !testing::take_own_binfmt_or_end())
    GTEST_SKIP() << "run by ThroughAnEmulator";
  const fs::path dir = folder;
  const std::string run = std::to_string(::getpid());
  const std::string magic = "OVEMU" + run;
  // As the emulators register themselves: box64 with no flag, FEX-Emu and qemu-user with
  // O, C and F (and P to keep argv[0]).
  for (const std::string flags : {"", "P", "F", "OC", "POCF"}) {
    SCOPED_TRACE("flags \"" + flags + "\"");
    const std::string name = "ov-test-" + run + "-" + (flags.empty() ? "none" : flags);
    testing::RegisteredEmulator emulator(name, magic, flags);
    ASSERT_TRUE(emulator.registered()) << emulator.why_not();
    const fs::path program = dir / ("program-" + name);
    const std::string opened = magic + "\nthe program opened with " + name + "\n";
    testing::write_text(program, opened);
    fs::permissions(program, fs::perms(0755));
    UniqueFd checked(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    testing::write_text(dir / "other", magic + "\nanother program\n");
    fs::permissions(dir / "other", fs::perms(0755));
    fs::rename(dir / "other", program);

    SpawnSpec spec;
    spec.program = program;
    spec.program_fd = checked.get();
    spec.args = {(dir / ("ran-" + name)).string()};
    auto pid = spawn_hidden(spec);
    EXPECT_TRUE(pid.ok()) << pid.error();
    if (pid.ok()) {
      ChildState state;
      EXPECT_TRUE(testing::wait_until([&] { return !(state = test_child(pid.value())).running; }))
          << "the emulator never ended";
      EXPECT_EQ(state.exit_code, 0);
      EXPECT_EQ(testing::read_text(dir / ("ran-" + name)), opened);
    }
  }
}

TEST(SpawnFromFile, ThroughAnEmulator) {
  testing::TempDir dir;
  const auto run =
      testing::run_with_own_binfmt("SpawnFromFile.DISABLED_ThroughAnEmulatorChild",
                                   {{"OV_EMULATED_IN", dir.path().string()}}, testing::kPatience);
  if (!run.ran) GTEST_SKIP() << run.why_not;
  EXPECT_EQ(run.output.exit_code, 0) << run.output.out << run.output.err;
}

// A variable this process set for itself alone (how its window draws) reaches none of the programs
// it starts, by any of its ways of starting them; one the player set passes as it stands, and a
// start that sets it gives its own value. Each child reads its environment itself.
TEST(KeptFromChildPrograms, ChildrenSeeOnlyThePlayersValueOrTheirOwn) {
  struct Case {
    const char* name;
    bool kept;                         // this process set it for itself
    std::optional<std::string> given;  // what the start sets, if anything
    std::string seen;                  // what the child reads ("unset": nothing)
  } cases[] = {
      {"OV_TEST_KEPT_OWN", true, std::nullopt, "unset"},
      {"OV_TEST_KEPT_PLAYERS", false, std::nullopt, "ours"},
      {"OV_TEST_KEPT_GIVEN", true, "given", "given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv(c.name, "ours", 1);
    if (c.kept) keep_from_child_programs(c.name);
    EXPECT_EQ(kept_from_child_programs(std::string_view(c.name)), c.kept);
    const std::string script = std::string("printf %s \"${") + c.name + "-unset}\"";

    // Through spawn_hidden (the engine, the game through Steam), into a file of its own.
    testing::TempDir dir;
    const fs::path seen = dir.path() / "seen";
    SpawnSpec spec{"/bin/sh", {"-c", script + " > '" + seen.string() + "'"}, {}};
    if (c.given) spec.env_changes[c.name] = *c.given;
    auto pid = spawn_hidden(spec);
    ASSERT_TRUE(pid.ok()) << pid.error();
    ASSERT_TRUE(testing::wait_until([&] { return !test_child(pid.value()).running; }));
    EXPECT_EQ(testing::read_text(seen), c.seen) << "spawn_hidden";

    // Through Child (the updater, the system's tools).
    EnvOverrides env;
    if (c.given) env.emplace_back(c.name, *c.given);
    auto run = run_capture("/bin/sh", {"-c", script}, env, 60s);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run.value().out, c.seen) << "Child";
    ::unsetenv(c.name);
  }
}

}  // namespace
}  // namespace ov
