// An engine of another release that runs under an emulator registered with binfmt_misc (a
// machine that runs x86-64 programs through FEX-Emu, box64 or qemu-user): its process's program
// is the emulator's file, and the clean-up of unused engine folders still finds it running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/spawn.h"
#include "core/unique_fd.h"
#include "fakes/emulator/own_binfmt.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/temp_files.h"
#include "fakes/proc_files.h"
#include "fakes/waits.h"
#include "runtime/engine_folders.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

// The child's side, in a process with a binfmt_misc of its own: an engine started as the
// launcher starts one, from its open file, runs under the emulator; its folder stays while it
// runs, and goes once it has ended (a real kill).
TEST(EngineUnderEmulator, DISABLED_Child) {
  if (!testing::take_own_binfmt_or_end()) GTEST_SKIP() << "run by EngineUnderEmulator";
  testing::TempDir dir;
  const std::string magic = "OVEMU" + std::to_string(::getpid());
  // As qemu-user registers itself; box64's way (no flag) takes the program's path instead.
  for (const std::string flags : {"POCF", ""}) {
    SCOPED_TRACE("flags \"" + flags + "\"");
    testing::RegisteredEmulator emulator(
        "ov-engine-" + std::to_string(::getpid()) + (flags.empty() ? "-none" : "-" + flags), magic,
        flags);
    ASSERT_TRUE(emulator.registered()) << emulator.why_not();
    const fs::path runtime = dir.path() / ("runtime" + flags);
    const fs::path folder = runtime / "fedcba9876543210";
    fs::create_directories(folder);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path engine = folder / kEngineFileName;
    testing_files::write_file(engine, magic + "\nstay\n");
    fs::permissions(engine, fs::perms::owner_all);
    UniqueFd checked(::open(engine.c_str(), O_RDONLY | O_CLOEXEC));
    SpawnSpec spec;
    spec.program = engine;
    spec.program_fd = checked.get();
    spec.args = {"--ov-native-bridge", (dir.path() / "bridge-1").string()};
    auto pid = spawn_hidden(spec);
    ASSERT_TRUE(pid.ok()) << pid.error();
    ASSERT_TRUE(testing::wait_until([&] {
      return testing::read_proc_link(pid.value(), "exe") ==
             fs::path(OV_BINARY_DIR) / "fake-emulator";
    })) << "the engine does not run under the emulator";
    checked.reset();

    struct stat file {};
    ASSERT_EQ(::stat(engine.c_str(), &file), 0);
    // Found once the emulator has come up (its arguments are in place a moment after its exec).
    EXPECT_TRUE(testing::wait_until([&] {
      return runs_from(running_program_files(), {file.st_dev, file.st_ino});
    }));
    auto runtime_folder = testing::own_folder_at(runtime);
    ASSERT_TRUE(runtime_folder.ok()) << runtime_folder.error();
    EXPECT_TRUE(remove_unused_engine_folders(runtime_folder.value(), "0123456789abcdef").empty());
    EXPECT_TRUE(fs::exists(engine));

    ASSERT_TRUE(testing::kill_and_reap(pid.value()));
    EXPECT_EQ(remove_unused_engine_folders(runtime_folder.value(), "0123456789abcdef"),
              std::vector<std::string>{"fedcba9876543210"});
  }
}

TEST(EngineUnderEmulator, ItsFolderStaysWhileItRuns) {
  const auto run = testing::run_with_own_binfmt("EngineUnderEmulator.DISABLED_Child");
  if (!run.ran) GTEST_SKIP() << run.why_not;
  EXPECT_EQ(run.output.exit_code, 0) << run.output.out << run.output.err;
}

}  // namespace
}  // namespace ov
