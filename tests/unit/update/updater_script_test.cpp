#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/process.h"
#include "unit/update/loopback_server.h"
#include "update/updater_script.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// A launcher stand-in that notes which version started and from which folder.
std::string fake_launcher(const std::string& version, const fs::path& marker) {
  return "#!/bin/sh\necho \"" + version + " $PWD\" >> '" + marker.string() + "'\n";
}

void make_executable(const fs::path& p) {
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A process id that no longer runs: a child that has ended and been reaped.
pid_t ended_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

struct Install {
  TempFolder tmp;
  fs::path install = tmp.path() / "install dir";
  fs::path state = tmp.path() / "state";
  fs::path marker = tmp.path() / "started.txt";
  fs::path archive = state / "launcher-update.zip";
  fs::path script = state / "update-native.sh";
  std::string old_exe;
  std::string new_exe;

  Install() {
    fs::create_directories(install);
    fs::create_directories(state);
    old_exe = fake_launcher("old", marker);
    new_exe = fake_launcher("new", marker);
    write_file(install / "OmbrevaleLauncher.exe", old_exe);
    make_executable(install / "OmbrevaleLauncher.exe");
    write_file(script, std::string(updater_script_sh()));
  }

  // Zips the files of a folder laid out by `fill` into the update archive.
  void make_archive(const std::function<void(const fs::path&)>& fill) {
    fs::path src = tmp.path() / "archive-src";
    fs::create_directories(src);
    fill(src);
    auto r = run_capture(
        "/bin/sh", {"-c", "cd \"$1\" && zip -q -r \"$2\" .", "sh", src.string(), archive.string()},
        {}, 30s);
    ASSERT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->err : r.error());
  }
  void make_good_archive() {
    make_archive([this](const fs::path& src) {
      write_file(src / "OmbrevaleLauncher.exe", new_exe);
      write_file(src / "readme.txt", "extra entries are unpacked and not used");
    });
  }

  Output run(pid_t launcher, EnvOverrides env = {}) {
    env.emplace_back("OV_UPDATE_ENGINE_WAIT_SECONDS", "1");
    env.emplace_back("OV_UPDATE_LAUNCHER_WAIT_SECONDS", "1");
    env.emplace_back("OV_UPDATE_START_CHECK_SECONDS", "1");
    auto r = run_capture(
        "/bin/sh",
        {script.string(), "-Archive", archive.string(), "-Destination", install.string(),
         "-LauncherId", std::to_string(launcher), "-StateDirectory", state.string()},
        env, 30s);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Output{};
  }

  std::string result() const { return read_file(state / "update-result.txt"); }
  std::string current_exe() const { return read_file(install / "OmbrevaleLauncher.exe"); }

  // What the restarted launcher wrote; waits briefly because it runs on its own.
  std::string restarted() const {
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(20ms);
    return read_file(marker);
  }

  std::vector<fs::path> folders_named(const std::string& prefix) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(state)) {
      if (e.is_directory() && e.path().filename().string().rfind(prefix, 0) == 0)
        out.push_back(e.path());
    }
    return out;
  }
};

TEST(UpdaterScript, ReplacesTheLauncherAndStartsIt) {
  Install t;
  t.make_good_archive();
  auto out = t.run(ended_pid());
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(t.result(), "OK\n");
  EXPECT_EQ(t.current_exe(), t.new_exe);
  auto backups = t.folders_named("before-update-");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0] / "OmbrevaleLauncher.exe"), t.old_exe);
  auto stages = t.folders_named("update-stage-");
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_TRUE(fs::exists(stages[0] / "readme.txt"));
  EXPECT_EQ(t.restarted(), "new " + fs::canonical(t.install).string() + "\n");
  EXPECT_FALSE(fs::exists(t.install / "OmbrevaleLauncher.exe.update-tmp"));
}

TEST(UpdaterScript, HandledFailuresLeaveTheOldLauncherAndRestartIt) {
  struct Case {
    const char* name;
    std::function<void(Install&)> setup;
    std::string result;  // empty: any system message
  };
  const Case cases[] = {
      {"corrupt archive", [](Install& t) { write_file(t.archive, "PK\x03\x04 not really a zip"); },
       ""},
      {"executable only in a sub-folder",
       [](Install& t) {
         t.make_archive([&t](const fs::path& src) {
           fs::create_directories(src / "bin");
           write_file(src / "bin" / "OmbrevaleLauncher.exe", t.new_exe);
         });
       },
       "Missing update file OmbrevaleLauncher.exe\n"},
      {"a folder where the executable should be",
       [](Install& t) {
         t.make_archive([](const fs::path& src) {
           fs::create_directories(src / "OmbrevaleLauncher.exe");
           write_file(src / "OmbrevaleLauncher.exe" / "x", "x");
         });
       },
       "Missing update file OmbrevaleLauncher.exe\n"},
      {"copy over the executable fails",
       [](Install& t) {
         t.make_good_archive();
         // The temporary name is taken by a folder, so putting the new file in place fails.
         fs::create_directories(t.install / "OmbrevaleLauncher.exe.update-tmp" / "busy");
       },
       ""},
  };
  for (const auto& c : cases) {
    Install t;
    c.setup(t);
    auto out = t.run(ended_pid());
    EXPECT_EQ(out.exit_code, 0) << c.name << ": " << out.err;
    std::string result = t.result();
    if (c.result.empty()) {
      EXPECT_FALSE(result.empty()) << c.name;
      EXPECT_NE(result, "OK\n") << c.name;
      EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 1) << c.name << ": " << result;
    } else {
      EXPECT_EQ(result, c.result) << c.name;
    }
    EXPECT_EQ(t.current_exe(), t.old_exe) << c.name;
    EXPECT_EQ(t.restarted(), "old " + fs::canonical(t.install).string() + "\n") << c.name;
  }
}

// A new launcher that cannot run on this system: the old one is put back and started, and the
// outcome says why instead of "OK".
TEST(UpdaterScript, ANewLauncherThatCannotRunIsUndone) {
  struct Case {
    const char* name;
    std::string new_exe;
    std::string status;
  };
  const Case cases[] = {
      {"ends with a failure at once", "#!/bin/sh\nexit 3\n", "3"},
      {"killed as it starts", "#!/bin/sh\nkill -SEGV $$\n", "139"},
      {"not a program this system runs",
       std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           "cut off",
       ""},
  };
  for (const auto& c : cases) {
    Install t;
    t.new_exe = c.new_exe;
    t.make_good_archive();
    auto out = t.run(ended_pid());
    EXPECT_EQ(out.exit_code, 0) << c.name << ": " << out.err;
    std::string result = t.result();
    EXPECT_EQ(result.rfind("The new launcher did not start (exit status ", 0), 0u)
        << c.name << ": " << result;
    if (!c.status.empty()) {
      EXPECT_NE(result.find("(exit status " + c.status + ")"), std::string::npos)
          << c.name << ": " << result;
    }
    EXPECT_EQ(t.current_exe(), t.old_exe) << c.name;
    EXPECT_EQ(t.restarted(), "old " + fs::canonical(t.install).string() + "\n") << c.name;
  }
}

// "OK" is written only once the new launcher has kept running through its first seconds, and
// the launcher that runs then is the new one.
TEST(UpdaterScript, OkOnlyAfterTheNewLauncherKeptRunning) {
  Install t;
  t.new_exe = "#!/bin/sh\necho \"$$\" > '" + t.marker.string() + "'\nexec sleep 30\n";
  t.make_good_archive();
  auto started = std::chrono::steady_clock::now();
  auto out = t.run(ended_pid());
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(t.result(), "OK\n");
  EXPECT_EQ(t.current_exe(), t.new_exe);
  pid_t pid = std::stoi(read_file(t.marker));
  EXPECT_EQ(kill(pid, 0), 0) << "the new launcher still runs";
  kill(pid, SIGKILL);
}

// Each update clears the staging and backup folders of the ones before it, and nothing else:
// a failed attempt leaves one set at most.
TEST(UpdaterScript, EarlierStagingAndBackupFoldersAreCleared) {
  Install t;
  TempFolder outside;
  write_file(outside.path() / "keep.txt", "kept");
  for (const char* name : {"update-stage-20240101-101010", "before-update-20240101-101010",
                           "update-stage-20240102-111111", "before-update-notes"}) {
    fs::create_directories(t.state / name);
    write_file(t.state / name / "OmbrevaleLauncher.exe", t.old_exe);
  }
  fs::create_directory_symlink(outside.path(), t.state / "before-update-20240103-121212");
  write_file(t.state / "settings.json", "{}");
  write_file(t.archive, "PK\x03\x04 not really a zip");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto out = t.run(ended_pid());
    EXPECT_EQ(out.exit_code, 0) << out.err;
  }
  auto stages = t.folders_named("update-stage-");
  EXPECT_EQ(stages.size(), 1u);
  EXPECT_TRUE(t.folders_named("before-update-2").size() == 1 &&
              fs::is_symlink(t.state / "before-update-20240103-121212"));
  EXPECT_TRUE(fs::exists(t.state / "before-update-notes" / "OmbrevaleLauncher.exe"));
  EXPECT_EQ(read_file(outside.path() / "keep.txt"), "kept");
  EXPECT_EQ(read_file(t.state / "settings.json"), "{}");

  fs::remove(t.archive);
  t.make_good_archive();
  auto out = t.run(ended_pid());
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(t.result(), "OK\n");
  EXPECT_EQ(t.folders_named("update-stage-").size(), 1u);
  // The new backup, and the link left alone.
  EXPECT_EQ(t.folders_named("before-update-2").size(), 2u);
}

TEST(UpdaterScript, WaitsForAnEngineUnderTheRuntimeFolderThenGivesUp) {
  Install t;
  t.make_good_archive();
  fs::path engine_dir = t.state / "runtime" / "0123456789abcdef";
  fs::create_directories(engine_dir);
  fs::copy_file("/bin/sleep", engine_dir / "OmbrevaleEngine.exe");
  make_executable(engine_dir / "OmbrevaleEngine.exe");
  auto engine = Child::spawn(engine_dir / "OmbrevaleEngine.exe", {"30"});
  ASSERT_TRUE(engine.ok()) << engine.error();

  auto out = t.run(ended_pid());
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(t.result(), "The game service is still running. Update cancelled.\n");
  EXPECT_EQ(t.current_exe(), t.old_exe);
  EXPECT_TRUE(t.folders_named("update-stage-").empty());
  EXPECT_EQ(t.restarted(), "old " + fs::canonical(t.install).string() + "\n");
  (void)engine.value().kill();
  (void)engine.value().wait();
}

TEST(UpdaterScript, GivesUpOnALauncherThatDoesNotExit) {
  Install t;
  t.make_good_archive();
  auto launcher = Child::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(launcher.ok()) << launcher.error();
  auto out = t.run(launcher.value().pid());
  EXPECT_NE(out.exit_code, 0);
  EXPECT_EQ(t.result(), "The launcher did not exit. Update cancelled.\n");
  EXPECT_EQ(t.current_exe(), t.old_exe);
  // The old launcher still runs, so no second one is started.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(t.marker));
  (void)launcher.value().kill();
  (void)launcher.value().wait();
}

TEST(UpdaterScript, RestoresTheBackupWhenTheOutcomeCannotBeWritten) {
  Install t;
  t.make_good_archive();
  // A folder in place of the result file: "OK" cannot be written, nor the failure after it.
  fs::create_directories(t.state / "update-result.txt");
  auto out = t.run(ended_pid());
  EXPECT_NE(out.exit_code, 0);
  EXPECT_EQ(t.current_exe(), t.old_exe);
  auto backups = t.folders_named("before-update-");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0] / "OmbrevaleLauncher.exe"), t.old_exe);
  // The recovery itself failed, so the script ends without a restart.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(t.marker));
}

TEST(UpdaterScript, IsCarriedAsPlainAsciiWithLineFeeds) {
  for (std::string_view text : {updater_script_sh(), updater_script_ps1()}) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
    for (unsigned char c : text) EXPECT_LT(c, 0x80);
  }
  EXPECT_EQ(updater_script_sh(), read_file(fs::path(OV_SOURCE_DIR) / "resources/update-native.sh"));
  EXPECT_EQ(updater_script_ps1(),
            read_file(fs::path(OV_SOURCE_DIR) / "resources/update-native.ps1"));
}

}  // namespace
}  // namespace ov
