#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <array>
#include <csignal>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "core/folder_lock.h"
#include "core/process.h"
#include "core/spawn.h"
#include "core/unique_fd.h"
#include "fakes/emulator/own_binfmt.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/ntfs_drive.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/player_account.h"
#include "fakes/platform/small_disk.h"
#include "fakes/proc_files.h"
#include "fakes/waits.h"
#include "unit/update/loopback_server.h"
#include "update/hand_over.h"
#include "update/leftovers.h"
#include "update/updater_script.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// A launcher stand-in that notes which version started, as which process and from which
// folder, then does `then` (by default: ends at once, as a launcher that is not checked).
std::string fake_launcher(const std::string& version, const fs::path& marker,
                          const std::string& then = "") {
  return "#!/bin/sh\necho \"" + version + " $$ $PWD\" >> '" + marker.string() + "'\n" + then;
}

// The confirmation a launcher writes once its window shows the page, in the file the updater
// names to it; then it keeps running.
std::string confirms(const std::string& pid = "$$") {
  return "echo \"" + pid + " 1.10.0\" > \"$OV_UPDATE_CONFIRMATION_FILE\"\nexec sleep 30\n";
}

// Only the launcher the updater waits for is asked to confirm: the old one, started again after
// a failure, notes being asked as if a launcher "asked" had started, which no test expects.
std::string not_asked(const fs::path& marker) {
  return "[ -z \"$OV_UPDATE_CONFIRMATION_FILE\" ] || echo \"asked $$ $PWD\" >> '" +
         marker.string() + "'\n";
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

bool runs(pid_t pid) {
  return !testing::process_ended(pid);
}

struct Install {
  TempFolder tmp;
  fs::path install = tmp.path() / "install dir";
  fs::path state = tmp.path() / "state";
  fs::path marker = tmp.path() / "started.txt";
  fs::path archive = state / "launcher-update.zip";
  fs::path script = state / "update-native.sh";
  // The file the launcher runs from, named to the updater as the launcher does.
  fs::path launcher_file = install / "OmbrevaleLauncher.exe";
  std::string old_exe;
  std::string new_exe;

  Install() {
    fs::create_directories(install);
    fs::create_directories(state);
    old_exe = fake_launcher("old", marker, not_asked(marker));
    new_exe = fake_launcher("new", marker, confirms());
    write_file(install / "OmbrevaleLauncher.exe", old_exe);
    make_executable(install / "OmbrevaleLauncher.exe");
    write_file(script, std::string(updater_script_sh()));
  }
  // Every launcher a run started, still running from the install folder, ends with the test.
  ~Install() {
    std::error_code ec;
    const auto folder = fs::canonical(install, ec);
    for (size_t at = 0; at < lines().size(); ++at) {
      pid_t pid = started_pid(at);
      if (pid > 1 && testing::read_proc_link(pid, "cwd") == folder) kill(pid, SIGKILL);
    }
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

  // Whether the launcher names its own file, as this launcher does (an earlier one did not).
  bool names_launcher = true;

  std::vector<std::string> arguments(pid_t launcher) const {
    std::vector<std::string> args = {script.string(),          "-Archive",        archive.string(),
                                     "-Destination",           install.string(),  "-LauncherId",
                                     std::to_string(launcher), "-StateDirectory", state.string()};
    if (names_launcher) {
      args.push_back("-Launcher");
      args.push_back(launcher_file.string());
    }
    return args;
  }
  // The waits (those `env` does not set): short where only a process that never ends or never
  // confirms meets them; the new launcher's wait to show its page as long as in use, so that a
  // busy machine never makes a launcher that confirms look silent. A test of the silence sets
  // it short.
  static EnvOverrides short_waits(EnvOverrides env = {}) {
    for (const auto& [name, value] : EnvOverrides{{"OV_UPDATE_ENGINE_WAIT_SECONDS", "1"},
                                                  {"OV_UPDATE_LAUNCHER_WAIT_SECONDS", "1"},
                                                  {"OV_UPDATE_CONFIRM_WAIT_SECONDS", "60"},
                                                  {"OV_UPDATE_END_WAIT_SECONDS", "1"}}) {
      bool given = false;
      for (const auto& set : env) given = given || set.first == name;
      if (!given) env.emplace_back(name, value);
    }
    return env;
  }

  // The account the updater runs as; root (the test's own) unless a test says.
  uid_t player = 0;

  Output run(pid_t launcher, EnvOverrides env = {}) {
    std::vector<std::string> args = arguments(launcher);
    std::string program = "/bin/sh";
    if (player != 0) {
      args.insert(args.begin(),
                  {"--reuid=" + std::to_string(player), "--regid=" + std::to_string(player),
                   "--clear-groups", "--", program});
      program = "/usr/bin/setpriv";
    }
    auto r = run_capture(program, args, short_waits(std::move(env)), 180s);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Output{};
  }

  std::string result() const { return read_file(state / "update-result.txt"); }
  std::string current_exe() const { return read_file(launcher_file); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(marker));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Which launchers started ("old" or "new"), in order, once the one expected last has noted its
  // start: a launcher started after a failure runs on its own and may note it after the updater
  // has ended. Waits at most 30 s for it.
  std::vector<std::string> started(const std::string& last) const {
    std::vector<std::string> out;
    for (int i = 0; i < 1500; ++i) {
      out.clear();
      for (const auto& line : lines()) out.push_back(line.substr(0, line.find(' ')));
      if (!out.empty() && out.back() == last) break;
      std::this_thread::sleep_for(20ms);
    }
    // Always from the install folder.
    for (const auto& line : lines()) {
      EXPECT_EQ(line.substr(line.find(' ', line.find(' ') + 1) + 1),
                fs::canonical(install).string())
          << line;
    }
    return out;
  }
  pid_t started_pid(size_t at) const {
    auto all = lines();
    if (at >= all.size()) return -1;
    return std::atoi(all[at].substr(all[at].find(' ') + 1).c_str());
  }

  std::vector<fs::path> folders_named(const std::string& prefix) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(state)) {
      if (e.is_directory() && e.path().filename().string().rfind(prefix, 0) == 0)
        out.push_back(e.path());
    }
    return out;
  }
  // What the install folder holds, by name.
  std::vector<std::string> install_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(install)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // What a failed attempt leaves: the old launcher in place and started, the outcome, and
  // neither the staged copy, the archive nor a second copy of the old launcher.
  void expect_old_back(const std::string& what) const {
    EXPECT_EQ(current_exe(), old_exe) << what;
    auto launchers = started("old");
    EXPECT_TRUE(!launchers.empty() && launchers.back() == "old") << what;
    EXPECT_TRUE(folders_named("update-stage-").empty()) << what;
    EXPECT_TRUE(folders_named("before-update-").empty()) << what;
    EXPECT_FALSE(fs::exists(archive)) << what;
    // Nothing of the updater's own stays in the install folder.
    EXPECT_EQ(install_names(), std::vector<std::string>{launcher_file.filename()}) << what;
  }
};

TEST(UpdaterScript, ANewLauncherThatShowsItsPageIsKept) {
  Install t;
  // It looks for an outcome before it confirms: none may be there yet.
  t.new_exe = fake_launcher("new", t.marker,
                            "sleep 1\n[ -e '" + (t.state / "update-result.txt").string() +
                                "' ] && echo 'outcome before confirmation' >> '" +
                                t.marker.string() + "'\n" + confirms());
  t.make_good_archive();
  auto began = std::chrono::steady_clock::now();
  auto out = t.run(ended_pid());
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_EQ(t.result(), "OK\n");
  EXPECT_EQ(t.current_exe(), t.new_exe);
  EXPECT_EQ(t.started("new"), std::vector<std::string>{"new"});
  EXPECT_TRUE(runs(t.started_pid(0))) << "the new launcher still runs";
  // Only the backup stays: the archive and the staged copy have served.
  auto backups = t.folders_named("before-update-");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0] / "OmbrevaleLauncher.exe"), t.old_exe);
  EXPECT_TRUE(t.folders_named("update-stage-").empty());
  EXPECT_FALSE(fs::exists(t.archive));
  EXPECT_EQ(t.install_names(), std::vector<std::string>{"OmbrevaleLauncher.exe"});
}

// The launcher names the file it runs from; the updater replaces exactly that file, whatever the
// player called it. The new launcher, started from the updater's own folder, is told that path
// as the one it will live at, and takes it once it confirmed. No second launcher appears beside
// it: the renamed file is the new version, so the next check finds it current and the update
// happens once. An earlier launcher names no file: the shipped name is replaced. A file named
// outside the install folder is refused before anything is touched.
TEST(UpdaterScript, ReplacesAndStartsTheFileTheLauncherRunsFrom) {
  struct Case {
    const char* name;
    std::string file;
    bool named;
  };
  const Case cases[] = {
      {"renamed by the player", "ombrevale", true},
      {"renamed with a blank", "Ombrevale Launcher", true},
      {"as shipped, not named (an earlier launcher)", "OmbrevaleLauncher.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install t;
    const fs::path told = t.tmp.path() / "told.txt";
    t.new_exe = fake_launcher(
        "new", t.marker,
        "echo \"$OV_UPDATE_LAUNCHER_PATH ${0%/*}\" > '" + told.string() + "'\n" + confirms());
    fs::rename(t.install / "OmbrevaleLauncher.exe", t.install / c.file);
    t.launcher_file = t.install / c.file;
    t.names_launcher = c.named;
    t.make_good_archive();
    auto out = t.run(ended_pid());
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(t.result(), "OK\n");
    EXPECT_EQ(t.current_exe(), t.new_exe);
    EXPECT_EQ(t.install_names(), std::vector<std::string>{c.file});
    EXPECT_EQ(t.started("new"), std::vector<std::string>{"new"});
    // Told its final path, while it ran from a folder of the updater's in the install folder.
    const std::string install = fs::canonical(t.install).string();
    EXPECT_EQ(
        read_file(told).rfind(
            (fs::path(install) / c.file).string() + " " + install + "/.ombrevale-update-work.", 0),
        0u)
        << read_file(told);
    auto backups = t.folders_named("before-update-");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(read_file(backups[0] / "OmbrevaleLauncher.exe"), t.old_exe);
  }

  Install t;
  TempFolder elsewhere;
  write_file(elsewhere.path() / "OmbrevaleLauncher.exe", "elsewhere");
  t.launcher_file = elsewhere.path() / "OmbrevaleLauncher.exe";
  t.make_good_archive();
  auto out = t.run(ended_pid());
  EXPECT_NE(out.exit_code, 0);
  EXPECT_EQ(read_file(elsewhere.path() / "OmbrevaleLauncher.exe"), "elsewhere");
  EXPECT_EQ(read_file(t.install / "OmbrevaleLauncher.exe"), t.old_exe);
  EXPECT_FALSE(fs::exists(t.marker));
}

// A launcher build that never shows its page, as a program of its own (a copy of this test
// program, run by the test below): notes its start as the stand-ins do, and is deaf to the
// polite request to end. The copy the updater starts ends (status 1) once the test has opened
// the player's copies; those hang.
TEST(UpdaterScript, DISABLED_AHangingBuild) {
  ::signal(SIGTERM, SIG_IGN);
  const char* marker = std::getenv("OV_TEST_MARKER");
  const char* cue = std::getenv("OV_TEST_CUE");
  if (marker != nullptr && *marker != 0) {
    // Another account's copy cannot write it: that copy notes nothing.
    std::ofstream(marker, std::ios::app)
        << "new " << ::getpid() << " " << fs::current_path().string() << std::endl;
  }
  const bool started_by_updater = std::getenv("OV_UPDATE_CONFIRMATION_FILE") != nullptr;
  for (;;) {
    if (started_by_updater && cue != nullptr && fs::exists(cue)) std::_Exit(1);
    std::this_thread::sleep_for(20ms);
  }
}

// The device and inode of the file a process runs, as "dev:ino"; empty when it runs none.
std::string running_file(pid_t pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}
std::string file_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// While a build is on trial, from the updater's folder, the launcher's name still holds the old
// launcher: the player who opens the launcher again meanwhile gets that one. When the updater
// gives the new build up it ends every process of the player's that runs its file, known by the
// file itself: one opened through another name of the same file, even deaf to the request to
// end. A process running another file of the same name and bytes, and another account's
// process, run on.
TEST(UpdaterScript, ARollbackEndsThePlayersCopiesOfTheFailedBuild) {
  Install t;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  t.make_archive(
      [&self](const fs::path& src) { fs::copy_file(self, src / "OmbrevaleLauncher.exe"); });
  const fs::path cue = t.tmp.path() / "cue";
  const EnvOverrides env = {{"GTEST_FILTER", "UpdaterScript.DISABLED_AHangingBuild"},
                            {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"},
                            {"OV_TEST_MARKER", t.marker.string()},
                            {"OV_TEST_CUE", cue.string()}};
  SpawnOptions options;
  options.env = env;
  // The trial lasts until the test ends it.
  options.env.emplace_back("OV_UPDATE_CONFIRM_WAIT_SECONDS", "120");
  options.env = Install::short_waits(options.env);
  auto updater = Child::spawn("/bin/sh", t.arguments(ended_pid()), options);
  ASSERT_TRUE(updater.ok()) << updater.error();
  // The build on trial runs from the updater's folder in the install folder.
  fs::path exe;
  auto on_trial = [&] {
    return !exe.empty() && !file_of(exe).empty() && running_file(t.started_pid(0)) == file_of(exe);
  };
  for (int i = 0; i < 1500 && !on_trial(); ++i) {
    std::this_thread::sleep_for(20ms);
    for (const auto& name : t.install_names()) {
      if (name.starts_with(".ombrevale-update-work."))
        exe = t.install / name / "OmbrevaleLauncher.exe";
    }
  }
  ASSERT_TRUE(on_trial()) << exe;
  EXPECT_EQ(t.current_exe(), t.old_exe) << "the launcher's name holds the old launcher meanwhile";

  // The player's copies: through a second name of the file, and a copy of the same bytes
  // elsewhere under the launcher's name; another account's copy when one can be run.
  const fs::path second_name = t.tmp.path() / "ombrevale";
  fs::create_hard_link(exe, second_name);
  fs::create_directories(t.tmp.path() / "other");
  const fs::path other_file = t.tmp.path() / "other" / "OmbrevaleLauncher.exe";
  fs::copy_file(exe, other_file);
  struct Copy {
    const char* name;
    fs::path program;
    std::vector<std::string> args;
    bool ends;
  };
  std::vector<Copy> copies = {{"opened through another name of the file", second_name, {}, true},
                              {"another file of the same name and bytes", other_file, {}, false}};
  if (testing::other_account_available()) {
    copies.push_back(
        {"another account's",
         "/usr/bin/setpriv",
         {"--reuid=65534", "--regid=65534", "--clear-groups", "--", second_name.string()},
         false});
  }
  // Only the launchers the updater starts note their start.
  EnvOverrides copy_env;
  for (const auto& set : env)
    copy_env.push_back(set.first == "OV_TEST_MARKER" ? std::pair{set.first, std::string()} : set);
  std::vector<Child> running;
  for (const auto& copy : copies) {
    auto child = Child::spawn(copy.program, copy.args, SpawnOptions{copy_env});
    ASSERT_TRUE(child.ok()) << copy.name << ": " << child.error();
    running.push_back(std::move(child).value());
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    const std::string want =
        file_of(copies[i].program == "/usr/bin/setpriv" ? exe : copies[i].program);
    for (int n = 0; n < 1500 && running_file(running[i].pid()) != want; ++n)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(running_file(running[i].pid()), want) << copies[i].name;
  }
  write_file(cue, "");

  ASSERT_TRUE(updater.value().wait().ok());
  EXPECT_EQ(t.result(),
            "The new launcher ended before it showed its page (exit status 1). The previous "
            "launcher was put back.\n");
  EXPECT_EQ(t.current_exe(), t.old_exe);
  auto launchers = t.started("old");
  EXPECT_TRUE(!launchers.empty() && launchers.back() == "old");
  for (size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(runs(running[i].pid()), !copies[i].ends) << copies[i].name;
    (void)running[i].kill();
    (void)running[i].wait();
  }
}

// In an install folder every account can write (sticky, like /tmp), another account plants links,
// files and pipes at the names an updater uses there: today's, those of earlier versions, and
// names of the kind its own folder takes. Whether the update is kept or rolled back, no file
// outside the install folder changes, and every planted entry is left as it was. (Where the
// kernel guards links in such folders, fs.protected_symlinks=1, it refuses to follow them
// anyway; with 0 only the updater stands between.)
TEST(UpdaterScript, EntriesPlantedAtItsNamesInASharedInstallFolderChangeNothing) {
  struct Kind {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& outside)> plant;
  };
  const Kind kinds[] = {
      {"links to a file outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "file", at);
       }},
      {"links to a folder outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_directory_symlink(outside / "folder", at);
       }},
      {"pipes",
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
      {"files", [](const fs::path& at, const fs::path&) { write_file(at, "theirs"); }},
  };
  for (const auto& kind : kinds) {
    for (bool kept : {true, false}) {
      SCOPED_TRACE(std::string(kind.name) + (kept ? ", kept" : ", rolled back"));
      Install t;
      TempFolder outside;
      write_file(outside.path() / "file", "outside");
      fs::permissions(outside.path() / "file", fs::perms(0644));
      fs::create_directories(outside.path() / "folder");
      write_file(outside.path() / "folder" / "inside", "outside");
      fs::permissions(t.install, fs::perms(01777));
      std::vector<std::string> planted;
      for (const std::string name :
           {"OmbrevaleLauncher.exe.update-tmp", "OmbrevaleLauncher.exe.update-old",
            "OmbrevaleLauncher.exe.update-probe-1", ".ombrevale-update-work.AAAAAAAA",
            ".ombrevale-update-work.", "OmbrevaleLauncher.exe.previous", "new", "old"}) {
        kind.plant(t.install / name, outside.path());
        ::lchown((t.install / name).c_str(), testing::kOtherAccount, testing::kOtherAccount);
        planted.push_back(name);
      }
      if (!kept) t.new_exe = fake_launcher("new", t.marker, "exit 3\n");
      t.make_good_archive();
      auto out = t.run(ended_pid());
      EXPECT_EQ(out.exit_code, 0) << out.err;
      EXPECT_EQ(t.result() == "OK\n", kept) << t.result();
      EXPECT_EQ(t.current_exe(), kept ? t.new_exe : t.old_exe);
      // Outside: every file as it was.
      EXPECT_EQ(read_file(outside.path() / "file"), "outside");
      EXPECT_EQ(fs::status(outside.path() / "file").permissions(), fs::perms(0644));
      std::vector<std::string> inside;
      for (const auto& e : fs::directory_iterator(outside.path() / "folder"))
        inside.push_back(e.path().filename());
      EXPECT_EQ(inside, std::vector<std::string>{"inside"});
      EXPECT_EQ(read_file(outside.path() / "folder" / "inside"), "outside");
      // The planted entries, still there and still the other account's.
      planted.push_back("OmbrevaleLauncher.exe");
      std::sort(planted.begin(), planted.end());
      EXPECT_EQ(t.install_names(), planted);
      for (const auto& name : planted) {
        if (name == "OmbrevaleLauncher.exe") continue;
        struct stat st {};
        ASSERT_EQ(::lstat((t.install / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, testing::kOtherAccount) << name;
      }
    }
  }
}

// The clock-stamped names of the state folder, as the updater forms them, for the `seconds`
// from now on.
std::vector<std::string> stamps_to_come(int seconds) {
  std::vector<std::string> out;
  const std::time_t now = std::time(nullptr);
  for (std::time_t at = now; at <= now + seconds; ++at) {
    std::tm local{};
    ::localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    out.emplace_back(text);
  }
  return out;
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
      // Made to fail by a stand-in for a tool that fails where it is told to (see below).
      {"the copy into the install folder fails", [](Install& t) { t.make_good_archive(); }, ""},
      {"the backup copy fails", [](Install& t) { t.make_good_archive(); }, ""},
      {"the staging folder cannot be made", [](Install& t) { t.make_good_archive(); }, ""},
      {"the backup folder cannot be made", [](Install& t) { t.make_good_archive(); }, ""},
      // Something stands at every name the staging folder may take in the coming minute (a file
      // of the player's, which no run removes), and cannot be set aside.
      {"what stands at the staging folder's name cannot be set aside",
       [](Install& t) {
         t.make_good_archive();
         for (const auto& stamp : stamps_to_come(60))
           write_file(t.state / ("update-stage-" + stamp), "in the way");
       },
       ""},
  };
  // Which tool fails, where (a pattern of its arguments), and with what.
  const std::map<std::string, std::array<std::string, 3>> stand_ins = {
      {"the copy into the install folder fails",
       {"cp", "*.ombrevale-update-work.*", "cp: No space left on device"}},
      {"the backup copy fails", {"cp", "*before-update-*", "cp: No space left on device"}},
      {"the staging folder cannot be made",
       {"mkdir", "*update-stage-*", "mkdir: cannot create directory: No space left on device"}},
      {"the backup folder cannot be made",
       {"mkdir", "*before-update-*", "mkdir: cannot create directory: No space left on device"}},
      {"what stands at the staging folder's name cannot be set aside",
       {"mv", "*.set-aside-*", "mv: cannot move: Device or resource busy"}},
  };
  for (const auto& c : cases) {
    Install t;
    c.setup(t);
    EnvOverrides env;
    if (auto stand_in = stand_ins.find(c.name); stand_in != stand_ins.end()) {
      const auto& [tool, where, message] = stand_in->second;
      fs::path bin = t.tmp.path() / "bin";
      fs::create_directories(bin);
      write_file(bin / tool, "#!/bin/sh\ncase \"$*\" in " + where + ") echo '" + message +
                                 "' >&2; exit 1 ;; esac\nexec /bin/" + tool + " \"$@\"\n");
      make_executable(bin / tool);
      env.emplace_back("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    auto out = t.run(ended_pid(), env);
    EXPECT_EQ(out.exit_code, 0) << c.name << ": " << out.err;
    std::string result = t.result();
    if (c.result.empty()) {
      EXPECT_FALSE(result.empty()) << c.name;
      EXPECT_NE(result, "OK\n") << c.name;
      EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 1) << c.name << ": " << result;
    } else {
      EXPECT_EQ(result, c.result) << c.name;
    }
    t.expect_old_back(c.name);
    EXPECT_EQ(t.started("old"), std::vector<std::string>{"old"}) << c.name;
    // What stood in the way stays as it was.
    for (const auto& e : fs::directory_iterator(t.state)) {
      if (e.path().filename().string().starts_with("update-stage-")) {
        EXPECT_EQ(read_file(e.path()), "in the way") << c.name << ": " << e.path();
      }
    }
  }
}

// However a new launcher fails to show its page, it is not kept: one that ends (with any status,
// 0 included) is noticed when it ends, one that says nothing is ended at the bound; the old one
// is put back and started, and the outcome says which. The silent ones are given a bound of
// 3 s; the ones that end, one as long as in use, so that they end within it however busy the
// machine (the first round kept a launcher that ran 1 s with a bound of 3 s, 5 s in use).
TEST(UpdaterScript, ANewLauncherThatDoesNotShowItsPageIsUndone) {
  struct Case {
    const char* name;
    std::string then;  // what the new launcher does after noting its start; "@": the marker
    std::string result;
  };
  const std::string ended = "The new launcher ended before it showed its page (exit status ";
  const std::string silent =
      "The new launcher did not show its page within 3 seconds. The previous launcher was put "
      "back.\n";
  const std::string back = "). The previous launcher was put back.\n";
  const Case cases[] = {
      {"exits 0 at once", "exit 0\n", ended + "0" + back},
      {"exits 1 after 1.2 s", "sleep 1.2\nexit 1\n", ended + "1" + back},
      {"crashes after 1.6 s", "sleep 1.6\nkill -SEGV $$\n", ended + "139" + back},
      // Deaf to the polite request, and with a child of its own: both are killed.
      {"hangs without confirming",
       "trap '' TERM\nsleep 30 &\necho \"child $! $PWD\" >> '@'\nwhile :; do sleep 1; done\n",
       silent},
      {"another process confirms", "", silent},
      {"cannot be executed", "", ""},
  };
  std::vector<std::unique_ptr<Install>> installs;
  std::vector<std::thread> runs_at_once;
  for (const auto& c : cases) {
    auto& t = *installs.emplace_back(std::make_unique<Install>());
    std::string name = c.name;
    if (name == "another process confirms") {
      t.new_exe = fake_launcher("new", t.marker, confirms("1"));
    } else if (name == "cannot be executed") {
      t.new_exe = std::string(
                      "\x7f"
                      "ELF\x02\x01\x01",
                      7) +
                  "cut off";
    } else {
      std::string then = c.then;
      if (auto at = then.find('@'); at != std::string::npos) then.replace(at, 1, t.marker.string());
      t.new_exe = fake_launcher("new", t.marker, then);
    }
    t.make_good_archive();
  }
  std::vector<Output> outs(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const bool says_nothing = cases[i].result == silent;
    runs_at_once.emplace_back([&, i, says_nothing] {
      outs[i] = installs[i]->run(ended_pid(),
                                 {{"OV_UPDATE_CONFIRM_WAIT_SECONDS", says_nothing ? "3" : "60"}});
    });
  }
  for (auto& r : runs_at_once) r.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const Install& t = *installs[i];
    EXPECT_EQ(outs[i].exit_code, 0) << c.name << ": " << outs[i].err;
    std::string result = t.result();
    if (c.result.empty()) {
      EXPECT_EQ(result.rfind(ended, 0), 0u) << c.name << ": " << result;
    } else {
      EXPECT_EQ(result, c.result) << c.name;
    }
    t.expect_old_back(c.name);
    // Nothing of the failed launcher runs on.
    for (size_t at = 0; at + 1 < t.lines().size(); ++at) {
      EXPECT_FALSE(runs(t.started_pid(at))) << c.name << ": " << t.lines()[at];
    }
  }
}

// A new launcher says, in the progress file it is given, that it is on its way while it comes
// up. One that keeps saying it gets its time to show its page, beyond the bound on silence (a
// busy machine's first start); one that says it starts and then falls silent (it hangs), one
// that keeps talking but never shows its page within the longer bound, one that ends, and words
// of another process are not a launcher on its way: those are undone and the old launcher put
// back. Each bound is as long as the case needs to show what it shows: the one a case must not
// meet is long, so that a busy machine never meets it either.
TEST(UpdaterScript, ANewLauncherThatSaysItIsOnItsWayGetsItsTime) {
  // Says "<pid> <stage> <n>" as the launcher does; `who` is the process id written.
  auto says = [](const std::string& stage, const std::string& who = "$$") {
    return "echo \"" + who + " " + stage + " $n\" > \"$OV_UPDATE_PROGRESS_FILE\"; n=$((n+1))\n";
  };
  const std::string back = " The previous launcher was put back.\n";
  struct Case {
    const char* name;
    std::string then;  // after noting its start; '%' stands for the cue file
    EnvOverrides waits;
    std::string result;  // "OK\n" or the outcome
  };
  const Case cases[] = {
      // Kept once the test lets it confirm, well after the bound on silence has passed.
      {"slow, and says so all along",
       "n=1\n" + says("starting") + "until [ -e '%' ]; do\n" + says("running") +
           "sleep 0.2\ndone\n" + confirms(),
       {{"OV_UPDATE_CONFIRM_WAIT_SECONDS", "10"}, {"OV_UPDATE_PAGE_WAIT_SECONDS", "600"}},
       "OK\n"},
      {"says it starts, then hangs",
       "n=1\n" + says("starting") + "exec sleep 60\n",
       {{"OV_UPDATE_CONFIRM_WAIT_SECONDS", "3"}},
       "The new launcher said nothing for 3 seconds before it showed its page." + back},
      {"keeps saying it is on its way, and never shows its page",
       "n=1\nwhile :; do\n" + says("running") + "sleep 0.2\ndone\n",
       {{"OV_UPDATE_CONFIRM_WAIT_SECONDS", "60"}, {"OV_UPDATE_PAGE_WAIT_SECONDS", "3"}},
       "The new launcher did not show its page within 3 seconds." + back},
      {"says it starts, then ends",
       "n=1\n" + says("starting") + "sleep 0.5\nexit 4\n",
       {{"OV_UPDATE_CONFIRM_WAIT_SECONDS", "60"}},
       "The new launcher ended before it showed its page (exit status 4)." + back},
      {"another process says it is on its way",
       "n=1\nwhile :; do\n" + says("running", "1") + "sleep 0.2\ndone\n",
       {{"OV_UPDATE_CONFIRM_WAIT_SECONDS", "3"}, {"OV_UPDATE_PAGE_WAIT_SECONDS", "600"}},
       "The new launcher did not show its page within 3 seconds." + back},
  };
  std::vector<std::unique_ptr<Install>> installs;
  std::vector<fs::path> cues;
  for (const auto& c : cases) {
    auto& t = *installs.emplace_back(std::make_unique<Install>());
    const fs::path cue = cues.emplace_back(t.tmp.path() / "cue");
    std::string then = c.then;
    for (auto at = then.find('%'); at != std::string::npos; at = then.find('%'))
      then.replace(at, 1, cue.string());
    t.new_exe = fake_launcher("new", t.marker, then);
    t.make_good_archive();
  }
  std::vector<Output> outs(std::size(cases));
  std::vector<std::thread> runs_at_once;
  for (size_t i = 0; i < std::size(cases); ++i) {
    runs_at_once.emplace_back([&, i] { outs[i] = installs[i]->run(ended_pid(), cases[i].waits); });
  }
  // The slow one confirms only once its updater has waited longer than the bound on silence:
  // counted here from when it noted its start, after the updater began to wait for it.
  ASSERT_TRUE(testing::wait_until([&] { return !installs[0]->lines().empty(); }));
  std::this_thread::sleep_for(11s);
  ASSERT_TRUE(runs(installs[0]->started_pid(0))) << "the slow launcher was ended";
  write_file(cues[0], "");
  for (auto& r : runs_at_once) r.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const Install& t = *installs[i];
    EXPECT_EQ(outs[i].exit_code, 0) << c.name << ": " << outs[i].err;
    EXPECT_EQ(t.result(), c.result) << c.name;
    if (c.result == "OK\n") {
      EXPECT_EQ(t.current_exe(), t.new_exe) << c.name;
      EXPECT_FALSE(fs::exists(t.state / "update-progress.txt")) << c.name;
      continue;
    }
    t.expect_old_back(c.name);
    EXPECT_FALSE(fs::exists(t.state / "update-progress.txt")) << c.name;
    // Nothing of the failed launcher runs on.
    for (size_t at = 0; at + 1 < t.lines().size(); ++at) {
      EXPECT_FALSE(runs(t.started_pid(at))) << c.name << ": " << t.lines()[at];
    }
  }
}

// A new launcher on trial that something ended from outside before it showed its page (a
// logout's SIGTERM or SIGHUP, the player's kill, the out-of-memory killer's SIGKILL: real
// signals to the real process), or whose window the player closed (it says so last, "<pid>
// closed <n>", and ends), is no failed build: the outcome says which, nothing of the attempt
// stays, and the old launcher, at its name, is not opened against that. The launcher that reads
// the outcome at its next start tries the version once more, and holds it when that try is ended
// from outside or closed too: a release whose page never shows is held after two tries, whatever
// the player does meanwhile. A crash, or a close followed by a crash, is a failed build as before
// and holds the version at once (the old launcher comes back only where the player did not close
// the window).
TEST(UpdaterScript, ANewLauncherEndedFromOutsideOrClosedIsNoFailedBuild) {
  const std::string outside =
      "The new launcher was ended from outside before it showed its page "
      "(exit status ";
  const std::string crashed = "The new launcher ended before it showed its page (exit status ";
  const std::string back = "). The previous launcher was put back.\n";
  const std::string closed =
      "The new launcher's window was closed before it showed its page. The previous launcher was "
      "put back.\n";
  const std::string says_closed = "echo \"$$ closed 7\" > \"$OV_UPDATE_PROGRESS_FILE\"\n";
  struct Try {
    std::string then;  // what the new launcher does once it noted its start
    int signal;        // sent to it by the test once it runs; 0: none
    std::string result;
    bool old_started;
    HandOverRecord after;  // once the next start read the outcome
    std::vector<std::string> log;
  };
  struct Case {
    const char* name;
    std::vector<Try> tries;  // one hand-over of 1.10.0 each, in a row
  };
  const std::string waits = "exec sleep 60\n";
  const std::string held = "update.held 1.10.0";
  const Case cases[] = {
      {"ended by SIGTERM twice",
       {{waits, SIGTERM, outside + "143" + back, false, {"", "", "1.10.0"}, {}},
        {waits, SIGTERM, outside + "143" + back, false, {"", "1.10.0"}, {held}}}},
      {"hung up, then killed",
       {{waits, SIGHUP, outside + "129" + back, false, {"", "", "1.10.0"}, {}},
        {waits, SIGKILL, outside + "137" + back, false, {"", "1.10.0"}, {held}}}},
      {"closed twice before its page showed",
       {{says_closed + "exit 0\n", 0, closed, false, {"", "", "1.10.0"}, {}},
        {says_closed + "exit 0\n", 0, closed, false, {"", "1.10.0"}, {held}}}},
      {"closed, then ended from outside, slow to end after its close",
       {{says_closed + waits, SIGTERM, closed, false, {"", "", "1.10.0"}, {}},
        {waits, SIGTERM, outside + "143" + back, false, {"", "1.10.0"}, {held}}}},
      {"crashes (SIGABRT)",
       {{"kill -ABRT $$\n", 0, crashed + "134" + back, true, {"", "1.10.0"}, {held}}}},
      {"closed, then crashes on its way out",
       {{says_closed + "kill -SEGV $$\n",
         0,
         crashed + "139" + back,
         false,
         {"", "1.10.0"},
         {held}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install t;
    HandOverRecord record;
    for (size_t n = 0; n < c.tries.size(); ++n) {
      const Try& one = c.tries[n];
      SCOPED_TRACE(n + 1);
      std::filesystem::remove(t.marker);
      // The old launcher hands 1.10.0 over, as at each start that tries it.
      record.handed_over = "1.10.0";
      ASSERT_TRUE(write_hand_over_record(testing::data_folder_at(t.state), record).ok());
      t.new_exe = fake_launcher("new", t.marker, one.then);
      t.make_good_archive();
      SpawnOptions options;
      options.env = Install::short_waits();
      auto updater = Child::spawn("/bin/sh", t.arguments(ended_pid()), options);
      ASSERT_TRUE(updater.ok()) << updater.error();
      if (one.signal != 0) {
        // Signalled once it sleeps: past whatever it says first (a close), as a player's close
        // comes before the logout that ends it.
        ASSERT_TRUE(testing::wait_until([&] {
          const pid_t pid = t.started_pid(0);
          return runs(pid) && testing::asleep_in_its_program(pid);
        })) << "the new launcher never ran: "
            << read_file(t.marker);
        ASSERT_EQ(::kill(t.started_pid(0), one.signal), 0);
      }
      auto ended = updater.value().wait();
      ASSERT_TRUE(ended.ok()) << ended.error();
      EXPECT_EQ(ended.value(), 0);
      EXPECT_EQ(t.result(), one.result);
      EXPECT_EQ(t.current_exe(), t.old_exe);
      EXPECT_TRUE(t.folders_named("update-stage-").empty());
      EXPECT_TRUE(t.folders_named("before-update-").empty());
      EXPECT_FALSE(fs::exists(t.archive));
      EXPECT_EQ(t.install_names(), std::vector<std::string>{t.launcher_file.filename()});
      if (one.old_started) {
        EXPECT_EQ(t.started("old"), (std::vector<std::string>{"new", "old"}));
      } else {
        // The updater has ended without starting it: a start would have come before its end,
        // and a note of it shortly after.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(t.started("new"), std::vector<std::string>{"new"});
      }
      // The next start reads the outcome.
      std::vector<std::string> log;
      settle_last_hand_over(
          testing::data_folder_at(t.state), "1.4.2", true,
          [&log](std::string_view line) { log.emplace_back(line); }, t.launcher_file);
      std::vector<std::string> want_log = {"update.result " +
                                           one.result.substr(0, one.result.size() - 1)};
      want_log.insert(want_log.end(), one.log.begin(), one.log.end());
      EXPECT_EQ(log, want_log);
      record = read_hand_over_record(testing::data_folder_at(t.state));
      EXPECT_EQ(record, one.after);
    }
  }
}

// An updater killed (kill -9 of its process group) after it wrote OK and before its clean-up
// leaves its folder in the install folder, emptied by the rename that put the new launcher at
// its name. The next start removes it, with the outcome read; so does a start that finds it with
// the hand-over long settled. Not while an updater holds the install folder's update turn.
TEST(UpdaterScript, TheFolderAnUpdaterKilledAfterItsOutcomeLeftGoesAtTheNextStart) {
  Install t;
  t.make_good_archive();
  ASSERT_TRUE(write_hand_over_record(testing::data_folder_at(t.state), {"1.10.0", ""}).ok());
  const fs::path bin = t.tmp.path() / "bin";
  const fs::path held = t.tmp.path() / "held";
  fs::create_directories(bin);
  write_file(bin / "rm", "#!/bin/sh\ncase \"$*\" in *.ombrevale-update-work.*) echo $$ > '" +
                             held.string() + "'; exec sleep 60 ;; esac\nexec /bin/rm \"$@\"\n");
  make_executable(bin / "rm");
  SpawnOptions options;
  options.env = Install::short_waits({{"PATH", bin.string() + ":" + std::getenv("PATH")}});
  auto updater = Child::spawn("/bin/sh", t.arguments(ended_pid()), options);
  ASSERT_TRUE(updater.ok()) << updater.error();
  ASSERT_TRUE(testing::wait_until([&] { return !read_file(held).empty(); }))
      << "the updater never came to its clean-up: " << t.result();
  ASSERT_EQ(::kill(-updater.value().pid(), SIGKILL), 0);
  ASSERT_TRUE(updater.value().wait().ok());
  EXPECT_EQ(t.result(), "OK\n");
  EXPECT_EQ(t.current_exe(), t.new_exe);
  std::vector<std::string> left;
  for (const auto& name : t.install_names()) {
    if (name.starts_with(".ombrevale-update-work.")) left.push_back(name);
  }
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(fs::is_empty(t.install / left[0]));

  std::vector<std::string> log;
  const auto start = [&] {
    settle_last_hand_over(
        testing::data_folder_at(t.state), "1.10.0", true,
        [&log](std::string_view line) { log.emplace_back(line); }, t.launcher_file);
  };
  start();
  EXPECT_EQ(log, std::vector<std::string>{"update.result OK"});
  EXPECT_EQ(read_hand_over_record(testing::data_folder_at(t.state)), HandOverRecord{});
  // The update turn's lock file stays, as after every update.
  EXPECT_EQ(t.install_names(),
            (std::vector<std::string>{std::string(kUpdateLockName), t.launcher_file.filename()}));

  // One found later, the hand-over long settled; and one while an updater works there.
  fs::create_directory(t.install / ".ombrevale-update-work.k1LLed0n");
  {
    LockFileTry working = try_lock_file(t.install, kUpdateLockName);
    ASSERT_TRUE(working.fd.valid());
    start();
    EXPECT_TRUE(fs::exists(t.install / ".ombrevale-update-work.k1LLed0n"));
  }
  start();
  EXPECT_FALSE(fs::exists(t.install / ".ombrevale-update-work.k1LLed0n"));
  EXPECT_EQ(log, std::vector<std::string>{"update.result OK"});
}

// The data folder was once open to others (a "chmod -R 777" fix, or umask 000), and another
// account plants the staging and backup folders an update will make, at their clock-stamped
// names for the coming two minutes: sticky and open to all, each pinned by a file of its own so
// that the player cannot remove it; in each backup folder a link to a file of the player's
// (0600), and in each staging folder its own program, renamed over the launcher's name there the
// moment the updater unpacks it. It left earlier folders too, of its own and inside one of the
// player's that was open. The player (an account of its own: root could remove what the other
// account pinned) has closed the data folder as the launcher told (chmod go-w). Over several
// updates: their program never runs (nor stands at the launcher's name), the player's file is never
// written, what they planted at this run's names is set aside whole, and nothing of theirs is
// removed, at those names or at earlier ones.
TEST(UpdaterScript, FoldersAnotherAccountPlantedAtItsNamesAreNeverUsed) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  // Neither root nor the other account.
  constexpr uid_t kPlayer = testing::kOtherAccount - 1;
  Install t;
  t.player = kPlayer;
  const fs::path racer = t.tmp.path() / "renaming_racer";
  fs::copy_file(fs::path(OV_BINARY_DIR) / "renaming_racer", racer);
  fs::permissions(racer, fs::perms(0755));
  // Their program notes each run, as the player, and confirms as a launcher would.
  const fs::path ran = t.tmp.path() / "planted-ran";
  const fs::path theirs = t.tmp.path() / "theirs";
  write_file(theirs,
             "#!/bin/sh\necho \"$$\" >> '" + ran.string() +
                 "'\necho \"$$ 9.9.9\" > \"$OV_UPDATE_CONFIRMATION_FILE\"\nexec sleep 30\n");
  fs::permissions(theirs, fs::perms(0755));
  const fs::path secret = t.tmp.path() / "secret";
  write_file(secret, "the player's own");
  fs::permissions(secret, fs::perms(0600));
  // Everything of the player's is the player's: the folders, the launcher, the marker, the file.
  auto give_to_player = [&] {
    for (const auto& e : fs::recursive_directory_iterator(t.tmp.path())) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && st.st_uid == 0) {
        ASSERT_EQ(::lchown(e.path().c_str(), kPlayer, kPlayer), 0) << e.path();
      }
    }
    ASSERT_EQ(::chown(t.tmp.path().c_str(), kPlayer, kPlayer), 0);
  };
  write_file(t.marker, "");

  // Earlier folders: one of theirs, and one of the player's left open to all, with a file of
  // theirs inside; neither is removed, nor anything in it.
  fs::permissions(t.state, fs::perms(0777));
  const fs::path their_earlier = t.state / "update-stage-20200101-000000";
  const fs::path open_earlier = t.state / "before-update-20200101-000000";
  fs::create_directory(open_earlier);
  fs::permissions(open_earlier, fs::perms(0777));
  give_to_player();
  auto earlier = testing::run_as_other_account(
      "mkdir -m 0755 \"$1\" && : > \"$1/theirs\" && : > \"$2/theirs\"",
      {their_earlier.string(), open_earlier.string()});
  ASSERT_TRUE(earlier.ok()) << earlier.error();

  constexpr int kUpdates = 3;
  std::string previous = t.old_exe;
  std::time_t last_run_ended = 0;
  for (int update = 1; update <= kUpdates; ++update) {
    SCOPED_TRACE(update);
    // Each run's names are its own: a run in the same second as the one before would find that
    // run's backup (the player's, which nobody else can take) at its backup's name.
    ASSERT_TRUE(testing::wait_until([&] { return std::time(nullptr) > last_run_ended; }));
    fs::permissions(t.state, fs::perms(0777));
    std::string names;
    for (const auto& stamp : stamps_to_come(120)) names += " " + stamp;
    // Their staging folders, each on a line of its own: the racer's.
    auto planted = testing::run_as_other_account(
        R"sh(cd "$1" || exit 1
secret=$2
stamps=$3
set --
for stamp in $stamps; do set -- "$@" "update-stage-$stamp" "before-update-$stamp"; done
mkdir -m 1777 "$@" 2>/dev/null
for folder; do [ -O "$folder" ] && : > "$folder/.pin"; done
for stamp in $stamps; do
  [ -O "before-update-$stamp" ] && ln -s "$secret" "before-update-$stamp/OmbrevaleLauncher.exe" 2>/dev/null
  [ -O "update-stage-$stamp" ] && echo "$PWD/update-stage-$stamp"
done
exit 0
)sh",
        {t.state.string(), secret.string(), names});
    ASSERT_TRUE(planted.ok()) << planted.error();
    std::vector<std::string> stage_folders;
    std::istringstream lines(planted.value());
    for (std::string line; std::getline(lines, line);) stage_folders.push_back(line);
    ASSERT_GT(stage_folders.size(), 100u);
    std::vector<std::string> racer_args = {racer.string(), stage_folders[0], theirs.string(),
                                           "OmbrevaleLauncher.exe"};
    racer_args.insert(racer_args.end(), stage_folders.begin() + 1, stage_folders.end());
    auto racing = Child::spawn("/usr/bin/setpriv", testing::as_other_account(racer_args),
                               SpawnOptions{{}, true, false});
    ASSERT_TRUE(racing.ok()) << racing.error();
    Child racer_process = std::move(racing).value();
    char told[16] = {};
    ASSERT_GT(::read(racer_process.stdout_fd(), told, sizeof told - 1), 0);
    ASSERT_EQ(std::string(told), "racing\n");
    // The player closes the data folder as the launcher says.
    fs::permissions(t.state, fs::perms(0755));

    t.new_exe = fake_launcher("new" + std::to_string(update), t.marker, confirms());
    t.make_good_archive();
    give_to_player();
    auto out = t.run(ended_pid());
    last_run_ended = std::time(nullptr);
    (void)racer_process.kill();
    (void)racer_process.wait();
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(t.result(), "OK\n");
    EXPECT_EQ(t.current_exe(), t.new_exe);
    EXPECT_FALSE(fs::exists(ran)) << "their program ran: " << read_file(ran);
    EXPECT_EQ(read_file(secret), "the player's own");
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms(0600));
    // This run met what they planted at its names, and set it aside whole, pin and all; its
    // own backup holds the launcher it replaced, in a folder of the player's alone.
    int set_aside = 0;
    int backups = 0;
    for (const auto& e : fs::directory_iterator(t.state)) {
      const std::string name = e.path().filename();
      struct stat st {};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0) << name;
      if (name.find(".set-aside-") != std::string::npos) {
        ++set_aside;
        EXPECT_EQ(st.st_uid, testing::kOtherAccount) << name;
        EXPECT_TRUE(fs::exists(e.path() / ".pin")) << name;
      } else if (name.starts_with("before-update-2") && e.path() != open_earlier &&
                 st.st_uid == kPlayer) {
        ++backups;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << name;
        EXPECT_EQ(read_file(e.path() / "OmbrevaleLauncher.exe"), previous) << name;
      }
    }
    EXPECT_GE(set_aside, 2 * update) << "the run met no folder they planted";
    EXPECT_EQ(backups, 1);
    previous = t.new_exe;
  }
  EXPECT_TRUE(fs::exists(their_earlier / "theirs"));
  EXPECT_TRUE(fs::exists(open_earlier / "theirs"));
}

// A data folder too small to unpack the archive: the old launcher starts again, the disk is no
// fuller than before the update, and the outcome is recorded. On a real small file system when
// this machine lets the test mount one, else with an unzip that fills the disk and fails.
TEST(UpdaterScript, ADataFolderTooSmallToUnpackStartsTheOldLauncherAndFreesTheSpace) {
  Install t;
  fs::remove_all(t.state);
  testing::SmallDisk small(t.state, 1 << 20);
  const bool mounted = small.mounted();
  EnvOverrides env;
  if (!mounted) {
    fs::path bin = t.tmp.path() / "bin";
    fs::create_directories(bin);
    write_file(bin / "unzip",
               "#!/bin/sh\nwhile [ $# -gt 1 ]; do shift; done\nhead -c 4000000 /dev/zero > "
               "\"$1/OmbrevaleLauncher.exe\"\necho 'OmbrevaleLauncher.exe:  write error (disk "
               "full?).' >&2\nexit 50\n");
    make_executable(bin / "unzip");
    env.emplace_back("PATH", bin.string() + ":" + std::getenv("PATH"));
  }
  write_file(t.script, std::string(updater_script_sh()));
  auto used = [&small] { return small.used(); };
  const uint64_t before = used();
  // Eight times the folder's size once unpacked; a few KB as it lies in the archive.
  t.make_archive([&t](const fs::path& src) {
    write_file(src / "OmbrevaleLauncher.exe", t.new_exe + std::string(8 << 20, '\0'));
  });
  auto out = t.run(ended_pid(), env);
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_NE(t.result().find("disk full"), std::string::npos) << t.result();
  t.expect_old_back(mounted ? "tmpfs" : "injected");
  EXPECT_EQ(t.started("old"), std::vector<std::string>{"old"});
  // The outcome's few bytes are all the update left.
  EXPECT_LE(used(), before + 16384) << (mounted ? "tmpfs" : "injected");
}

// A folder a killed run left in the install folder, with its copy of the new launcher, goes
// before anything is unpacked: on a disk that holds both folders and has no room for the unpacked
// copy beside it, the update goes through. Another account's folder of that name stays.
TEST(UpdaterScript, AFolderAKilledRunLeftGoesBeforeTheArchiveIsUnpacked) {
  Install t;
  testing::SmallDisk small(t.tmp.path(), 6 << 20);
  if (!small.mounted()) GTEST_SKIP() << "this machine lets no test mount a small file system";
  fs::create_directories(t.install);
  fs::create_directories(t.state);
  write_file(t.launcher_file, t.old_exe);
  make_executable(t.launcher_file);
  write_file(t.script, std::string(updater_script_sh()));
  // About 1 MiB in the archive and unpacked alike.
  std::string padding(1 << 20, '\0');
  std::mt19937 bytes(7);
  for (char& c : padding) c = static_cast<char>(bytes());
  t.new_exe += "\nexit 0\n" + padding;
  t.make_good_archive();
  fs::remove_all(t.tmp.path() / "archive-src");
  // The killed run's copy leaves no room to unpack beside it.
  const fs::path killed = t.install / ".ombrevale-update-work.k1LLed0n";
  fs::create_directories(killed);
  write_file(killed / "new", std::string(9 << 19, 'N'));
  std::vector<std::string> kept;
  if (testing::other_account_available()) {
    const fs::path theirs = t.install / ".ombrevale-update-work.another1";
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), testing::kOtherAccount, testing::kOtherAccount), 0);
    kept.push_back(theirs.filename());
  }
  auto out = t.run(ended_pid());
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(t.result(), "OK\n");
  EXPECT_TRUE(t.current_exe() == t.new_exe) << "the new launcher is not in place";
  kept.push_back(t.launcher_file.filename());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(t.install_names(), kept);
}

// The updater removes an earlier update's folder exactly when the launcher counts it as room the
// update frees: both judge "the player's own throughout" by one rule. On a Linux drive, a folder
// with an entry another account can write, or owns, stays; a link in it is the player's and is
// not followed. On an NTFS drive (ntfs-3g on an image: every entry shows its owner and 0777) an
// entry that shows the player is the player's whatever its mode; on one another account mounted
// (ntfs-3g is setuid root: any account can mount an image showing the player as owner), nothing
// is. The run fails at its archive, just after it cleared what went before it.
TEST(UpdaterScript, RemovesTheEarlierFoldersTheLauncherCountsAsFreed) {
  struct Layout {
    const char* name;
    // Lays the earlier folder `folder` out (the data folder made); false, with why, when this
    // machine cannot.
    std::function<bool(Install& t, const fs::path& folder, std::string& why)> make;
    bool players_own;
  };
  std::optional<testing::NtfsDrive> drive;
  auto on_ntfs = [&drive](Install& t, const testing::NtfsMount& how, std::string& why) {
    drive.emplace(t.tmp.path() / "drive.img", t.tmp.path() / "unused");
    if (!drive->why_not().empty() || !drive->mount(t.state, how)) {
      why = drive->why_not();
      return false;
    }
    write_file(t.script, std::string(updater_script_sh()));
    return true;
  };
  auto backup = [](const fs::path& folder) {
    fs::create_directories(folder / "below");
    write_file(folder / "OmbrevaleLauncher.exe", std::string(64 << 10, 'L'));
  };
  const Layout layouts[] = {
      {"a backup of the player's",
       [&](Install&, const fs::path& folder, std::string&) {
         backup(folder);
         return true;
       },
       true},
      {"with a link to a file outside",
       [&](Install& t, const fs::path& folder, std::string&) {
         backup(folder);
         write_file(t.tmp.path() / "outside", "outside");
         fs::create_symlink(t.tmp.path() / "outside", folder / "below" / "link");
         return true;
       },
       true},
      {"with a file others can write",
       [&](Install&, const fs::path& folder, std::string&) {
         backup(folder);
         fs::permissions(folder / "below", fs::perms(0777));
         return true;
       },
       false},
      {"with another account's file",
       [&](Install&, const fs::path& folder, std::string& why) {
         if (::geteuid() != 0) {
           why = "needs root to give a file to another account";
           return false;
         }
         backup(folder);
         return ::chown((folder / "below").c_str(), testing::kOtherAccount,
                        testing::kOtherAccount) == 0;
       },
       false},
      {"on an NTFS drive root mounted",
       [&](Install& t, const fs::path& folder, std::string& why) {
         if (!on_ntfs(t, {}, why)) return false;
         backup(folder);
         return true;
       },
       true},
      {"on an NTFS drive another account mounted, showing the player as owner",
       [&](Install& t, const fs::path& folder, std::string& why) {
         if (!testing::other_account_available()) {
           why = "needs root and setpriv";
           return false;
         }
         fs::permissions(t.tmp.path(), fs::perms(0755));
         ::chown(t.state.c_str(), testing::kOtherAccount, testing::kOtherAccount);
         const std::string me = std::to_string(::geteuid());
         if (!on_ntfs(t, {testing::kOtherAccount, "uid=" + me + ",gid=" + me + ",umask=0"}, why))
           return false;
         backup(folder);
         return true;
       },
       false},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    Install t;
    const fs::path folder = t.state / "before-update-20240101-101010";
    std::string why;
    if (!layout.make(t, folder, why)) {
      drive.reset();
      std::printf("[ SKIPPED  ] %s: %s\n", layout.name, why.c_str());
      continue;
    }
    // A data folder the launcher would refuse counts nothing.
    const bool counted = [&t] {
      auto data = testing::open_data_folder_at(t.state);
      return data.ok() && earlier_update_copies_bytes(data.value()) > 0;
    }();
    write_file(t.archive, "PK\x03\x04 not really a zip");
    auto out = t.run(ended_pid());
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_NE(t.result(), "");
    const bool removed = !fs::exists(folder);
    EXPECT_EQ(counted, layout.players_own);
    EXPECT_EQ(removed, counted) << "the launcher counts it as freed, and the updater "
                                << (removed ? "removes it" : "leaves it");
    if (fs::exists(t.tmp.path() / "outside")) {
      EXPECT_EQ(read_file(t.tmp.path() / "outside"), "outside");
    }
    t.started("old");
    drive.reset();
  }
}

// An update on a data folder on an NTFS drive (ntfs-3g on an image, as a dual-boot player
// shares one with Windows) goes through and leaves one backup, the earlier updates' folders
// gone, as on any other drive.
TEST(UpdaterScript, AnUpdateOnAnNtfsDataFolderLeavesOneBackup) {
  Install t;
  testing::NtfsDrive drive(t.tmp.path() / "drive.img", t.state);
  if (!drive.mounted()) GTEST_SKIP() << drive.why_not();
  write_file(t.script, std::string(updater_script_sh()));
  for (const char* name : {"update-stage-20240101-101010", "before-update-20240101-101010",
                           "before-update-20240102-111111"}) {
    fs::create_directories(t.state / name);
    write_file(t.state / name / "OmbrevaleLauncher.exe", t.old_exe);
  }
  EXPECT_GT(earlier_update_copies_bytes(testing::data_folder_at(t.state)), 0u)
      << "the launcher counts them as freed";
  t.make_good_archive();
  auto out = t.run(ended_pid());
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(t.result(), "OK\n");
  EXPECT_EQ(t.current_exe(), t.new_exe);
  EXPECT_TRUE(t.folders_named("update-stage-").empty());
  auto backups = t.folders_named("before-update-");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0] / "OmbrevaleLauncher.exe"), t.old_exe);
  EXPECT_EQ(t.started("new"), std::vector<std::string>{"new"});
  // The new launcher ends before the drive is let go.
  ::kill(t.started_pid(0), SIGKILL);
  testing::wait_until([&] { return !runs(t.started_pid(0)); });
}

// Two launchers of the player's and an updater, on a data folder on an NTFS drive root mounted for
// the player (as udisks or fstab mounts a dual-boot player's Windows drive: every entry shows the
// player, mode 0777). The launcher that hands over passes its updater the data folder's update
// turn with the install folder's; a second launcher started while the updater works leaves the
// update to it and reads no outcome, until the updater has ended. The data folder's own turn is
// one launcher's at a time.
TEST(UpdaterScript, TwoLaunchersAndAnUpdaterTakeTurnsOnAnNtfsDataFolder) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  // Neither root nor the account that plays another.
  constexpr uid_t kPlayer = testing::kOtherAccount - 1;
  const testing::PlayerAccount player{kPlayer, kPlayer, "player", "/nonexistent"};
  Install t;
  testing::NtfsDrive drive(t.tmp.path() / "drive.img", t.tmp.path() / "unused");
  if (!drive.why_not().empty()) GTEST_SKIP() << drive.why_not();
  const std::string id = std::to_string(kPlayer);
  ASSERT_TRUE(drive.mount(t.state, {0, "uid=" + id + ",gid=" + id})) << drive.why_not();
  write_file(t.script, std::string(updater_script_sh()));
  // The new launcher confirms only once the test says so: until then the updater works.
  const fs::path cue = t.tmp.path() / "cue";
  t.new_exe = fake_launcher(
      "new", t.marker, "while [ ! -e '" + cue.string() + "' ]; do sleep 0.05; done\n" + confirms());
  t.make_good_archive();
  write_file(t.marker, "");
  // The rest is the player's: the folders, the launcher, the marker.
  for (const fs::path& mine :
       {t.tmp.path(), t.install, t.install / "OmbrevaleLauncher.exe", t.marker}) {
    ASSERT_EQ(::chown(mine.c_str(), kPlayer, kPlayer), 0) << mine;
  }
  const auto start = [&](const std::vector<std::string>& steps) {
    return testing::start_as(player, t.tmp.path(), t.state, steps);
  };
  const auto log_text = [&] { return read_file(t.state / "launcher.log"); };

  // The first launcher hands over.
  std::vector<std::string> hand_over = {"hand-over", "1.10.0", t.install.string(), "/bin/sh"};
  for (const std::string& arg : t.arguments(ended_pid())) hand_over.push_back(arg);
  const auto first = start(hand_over);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.said("handedOver"), 2)
      << "the data folder's update turn and the install folder's";
  const Json updater = first.said("pid");
  ASSERT_TRUE(updater.is_number_integer()) << first.said("handedOver");
  ASSERT_TRUE(testing::wait_until([&] { return !t.lines().empty(); }))
      << "the updater started no launcher: " << t.result();

  // A second launcher while it works: no update of its own, and the outcome left unread.
  const auto second =
      start({"check-update", "hand-over", "1.10.0", t.install.string(), "/bin/true"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.said("updateTurn"), "elsewhere");
  EXPECT_EQ(second.said("handedOver"), "elsewhere");
  EXPECT_EQ(log_text().find("update.result"), std::string::npos) << log_text();
  EXPECT_NE(read_file(t.state / "update-state.json").find("\"1.10.0\""), std::string::npos);
  EXPECT_EQ(t.folders_named("before-update-").size(), 1u) << "the updater's backup is gone";

  // The data folder's turn, held by one launcher, is not another's until it lets go.
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  UniqueFd hold_until(pipe_ends[1]);
  auto holder =
      testing::start_as_running(player, t.tmp.path(), t.state, {"hold-turn"}, {pipe_ends[0]});
  ::close(pipe_ends[0]);
  ASSERT_TRUE(holder.ok()) << holder.error();
  EXPECT_EQ(testing::read_start_line(holder.value()), (Json{{"turn", true}}));
  EXPECT_EQ(start({"turn"}).said("turn"), false);
  hold_until.reset();
  EXPECT_EQ(testing::read_start_line(holder.value()), (Json{{"letGo", true}}));
  ASSERT_TRUE(holder.value().wait().ok());
  EXPECT_EQ(start({"turn"}).said("turn"), true);

  // Once the new launcher confirms, the updater ends, and the next look settles its outcome.
  write_file(cue, "");
  ASSERT_TRUE(testing::wait_until([&] {
    return testing::process_ended(static_cast<pid_t>(updater.get<int>()));
  })) << "the updater still works: "
      << t.result();
  EXPECT_EQ(t.result(), "OK\n");
  const auto after = start({"check-update"});
  EXPECT_EQ(after.said("updateTurn"), "taken");
  EXPECT_NE(log_text().find(" update.result OK\n"), std::string::npos) << log_text();
  EXPECT_EQ(read_file(t.state / "update-state.json").find("\"1.10.0\""), std::string::npos);
  // The new launcher ends before the drive is let go.
  ::kill(t.started_pid(0), SIGKILL);
  testing::wait_until([&] { return !runs(t.started_pid(0)); });
}

// Each update clears the staging and backup folders of the ones before it, and nothing else;
// a failed attempt removes its own.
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
  auto out = t.run(ended_pid());
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_TRUE(t.folders_named("update-stage-").empty());
  EXPECT_TRUE(t.folders_named("before-update-2").size() == 1 &&
              fs::is_symlink(t.state / "before-update-20240103-121212"));
  EXPECT_TRUE(fs::exists(t.state / "before-update-notes" / "OmbrevaleLauncher.exe"));
  EXPECT_EQ(read_file(outside.path() / "keep.txt"), "kept");
  EXPECT_EQ(read_file(t.state / "settings.json"), "{}");

  t.make_good_archive();
  out = t.run(ended_pid());
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(t.result(), "OK\n");
  EXPECT_TRUE(t.folders_named("update-stage-").empty());
  // The new backup, and the link left alone.
  EXPECT_EQ(t.folders_named("before-update-2").size(), 2u);
}

// A launcher run with umask 000 (a data folder once opened to others that way): what the
// updater makes is the player's alone all the same (its folders 0700, the backup and the outcome
// closed to others), so the next update finds its backup the player's own throughout and
// removes it; the launchers it starts keep the umask they were given.
TEST(UpdaterScript, UnderAnOpenUmaskWhatItMakesIsThePlayersAlone) {
  Install t;
  const fs::path umask_seen = t.tmp.path() / "umask";
  fs::permissions(t.install / "OmbrevaleLauncher.exe", fs::perms(0777));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    t.new_exe = fake_launcher("new" + std::to_string(run), t.marker,
                              "umask > '" + umask_seen.string() + "'\n" + confirms());
    t.make_good_archive();
    std::vector<std::string> args = {"-c", "umask 000; exec /bin/sh \"$@\"", "sh"};
    const auto updater = t.arguments(ended_pid());
    args.insert(args.end(), updater.begin(), updater.end());
    auto out = run_capture("/bin/sh", args, Install::short_waits(), 180s);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->exit_code, 0) << out->err;
    EXPECT_EQ(t.result(), "OK\n");
    EXPECT_EQ(fs::status(t.state / "update-result.txt").permissions(), fs::perms(0600));
    EXPECT_EQ(read_file(umask_seen), "0000\n") << "the new launcher's umask";
    auto backups = t.folders_named("before-update-");
    ASSERT_EQ(backups.size(), 1u) << "the earlier backup went";
    EXPECT_EQ(fs::status(backups[0]).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(backups[0] / "OmbrevaleLauncher.exe").permissions() &
                  (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
  }
}

// The update turn the launcher hands over (descriptor 3 here, the data folder's) is held by the
// updater until it ends: not by the launcher it starts, and not past a failure, where the old
// launcher must find it free to read the outcome at its start.
TEST(UpdaterScript, HoldsTheUpdateTurnItIsGivenUntilItEnds) {
  const std::string probe =
      "flock -n '%' true && echo \"turn free $$ $PWD\" >> '@' || echo "
      "\"turn held $$ $PWD\" >> '@'\n";
  for (bool good : {true, false}) {
    Install t;
    const fs::path lock = t.state / kUpdateLockName;
    auto probe_of = [&] {
      std::string p = probe;
      for (auto at = p.find('%'); at != std::string::npos; at = p.find('%'))
        p.replace(at, 1, lock.string());
      for (auto at = p.find('@'); at != std::string::npos; at = p.find('@'))
        p.replace(at, 1, t.marker.string());
      return p;
    };
    t.old_exe = fake_launcher("old", t.marker, probe_of());
    write_file(t.install / "OmbrevaleLauncher.exe", t.old_exe);
    t.new_exe = fake_launcher("new", t.marker, "sleep 1\n" + probe_of() + confirms());
    if (good) {
      t.make_good_archive();
    } else {
      write_file(t.archive, "not a zip");
    }
    LockFileTry turn = try_lock_file(t.state, kUpdateLockName);
    ASSERT_TRUE(turn.fd.valid());
    SpawnOptions options;
    options.env = Install::short_waits();
    options.pass_fds = {turn.fd.get()};
    auto updater = Child::spawn("/bin/sh", t.arguments(ended_pid()), options);
    ASSERT_TRUE(updater.ok()) << updater.error();
    turn.fd.reset();
    // The updater alone holds it now.
    EXPECT_TRUE(try_lock_file(t.state, kUpdateLockName).held_elsewhere) << good;
    ASSERT_TRUE(updater.value().wait().ok());
    EXPECT_EQ(t.result() == "OK\n", good) << t.result();
    // The old launcher, started after a failure, notes its start on its own.
    testing::wait_until([&] { return t.lines().size() >= 2; });
    auto lines = t.lines();
    ASSERT_EQ(lines.size(), 2u) << read_file(t.marker);
    // The new launcher runs while the updater waits for it; the old one after the failure.
    EXPECT_EQ(lines[1].substr(0, 10), good ? "turn held " : "turn free ") << lines[1];
    EXPECT_FALSE(try_lock_file(t.state, kUpdateLockName).held_elsewhere)
        << "the new launcher does not hold the turn";
  }
}

// An updater killed (kill -9) while it waits for the new launcher leaves no turn behind: the
// launchers read its (missing) outcome at their next look. The folder it made in the install
// folder stays behind it, and the next update takes it back.
TEST(UpdaterScript, AKilledUpdaterLeavesTheTurnFree) {
  Install t;
  t.new_exe = fake_launcher("new", t.marker, "exec sleep 30\n");
  t.make_good_archive();
  LockFileTry turn = try_lock_file(t.state, kUpdateLockName);
  ASSERT_TRUE(turn.fd.valid());
  SpawnOptions options;
  options.env = Install::short_waits({{"OV_UPDATE_CONFIRM_WAIT_SECONDS", "30"}});
  options.pass_fds = {turn.fd.get()};
  auto updater = Child::spawn("/bin/sh", t.arguments(ended_pid()), options);
  ASSERT_TRUE(updater.ok()) << updater.error();
  turn.fd.reset();
  testing::wait_until([&] { return !t.lines().empty(); });
  ASSERT_EQ(t.started("new"), std::vector<std::string>{"new"}) << "the updater waits for it";
  ASSERT_EQ(::kill(updater.value().pid(), SIGKILL), 0);
  ASSERT_TRUE(updater.value().wait().ok());
  // What it had started for a moment (a pause of a tenth of a second) may hold it that long.
  EXPECT_TRUE(testing::wait_until([&] {
    return !try_lock_file(t.state, kUpdateLockName).held_elsewhere;
  })) << "the update turn stayed held after the updater was killed";

  EXPECT_EQ(t.install_names().size(), 2u) << "the killed updater's own folder";
  t.new_exe = fake_launcher("newer", t.marker, confirms());
  t.make_good_archive();
  auto out = t.run(ended_pid());
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(t.result(), "OK\n");
  EXPECT_EQ(t.install_names(), std::vector<std::string>{"OmbrevaleLauncher.exe"});
}

// The launcher's own engine (a process of the player's whose bridge folder names the launcher,
// or one of the install folder's resources as older installs ran it) is waited for, then the
// update is given up. Another launcher's engine on the same data folder runs on and is not
// waited for, nor is any program of another account, whatever it runs or names, even where the
// updater runs as root.
TEST(UpdaterScript, WaitsForTheLaunchersOwnEngineThenGivesUp) {
  struct Case {
    const char* what;
    bool bundled;     // run from the install folder's resources folder
    bool own_bridge;  // given the launcher's bridge folder
    bool other_account;
    bool waited_for;
  } cases[] = {
      {"the launcher's own engine", false, true, false, true},
      {"another launcher's engine", false, false, false, false},
      {"the install folder's engine", true, false, false, true},
      {"another account's run of the install folder's engine", true, false, true, false},
      {"another account's program naming this launcher's bridge", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_account && !testing::other_account_available()) continue;
    Install t;
    t.make_good_archive();
    const fs::path engine_dir =
        c.bundled ? t.install / "resources" : t.state / "runtime" / "0123456789abcdef";
    fs::create_directories(engine_dir);
    const fs::path engine_file = engine_dir / "OmbrevaleEngine.exe";
    fs::copy_file("/bin/sh", engine_file);
    fs::permissions(engine_file, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    const pid_t launcher = ended_pid();
    const pid_t bridge_of = c.own_bridge ? launcher : ::getpid();
    std::vector<std::string> args = {"-c", "while :; do sleep 1; done", "engine",
                                     "--ov-native-bridge",
                                     (t.state / ("bridge-" + std::to_string(bridge_of))).string()};
    auto engine = c.other_account
                      ? Child::spawn("/usr/bin/setpriv",
                                     [&] {
                                       std::vector<std::string> as =
                                           testing::as_other_account({engine_file.string()});
                                       as.insert(as.end(), args.begin(), args.end());
                                       return as;
                                     }())
                      : Child::spawn(engine_file, args);
    ASSERT_TRUE(engine.ok()) << engine.error();
    // It runs its file, as the account it was started as.
    const pid_t engine_pid = engine.value().pid();
    testing::wait_until([&] { return testing::read_proc_link(engine_pid, "exe") == engine_file; });
    ASSERT_EQ(testing::read_proc_link(engine_pid, "exe"), engine_file);

    auto out = t.run(launcher);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    if (c.waited_for) {
      EXPECT_EQ(t.result(), "The game service is still running. Update cancelled.\n");
      EXPECT_EQ(t.current_exe(), t.old_exe);
      EXPECT_EQ(t.started("old"), std::vector<std::string>{"old"});
    } else {
      EXPECT_EQ(t.result(), "OK\n");
      EXPECT_EQ(t.started("new"), std::vector<std::string>{"new"});
    }
    (void)engine.value().kill();
    (void)engine.value().wait();
  }
}

// Programs of another machine's kind run under an emulator registered with binfmt_misc (FEX-Emu,
// box64, qemu-user), whose file is the process's program: the updater finds them by the file they
// run. The child's side, with a binfmt_misc of its own (fakes/emulator/own_binfmt.h): the
// launcher's own engine under the emulator, started as the launcher starts it, is waited for
// (another launcher's is not); a copy of a failed build the player opened meanwhile under
// another name, run under the emulator, is ended with it. As qemu-user registers itself, and as
// box64 does (no flag: the emulator opens the program by its path).
TEST(UpdaterScript, DISABLED_UnderAnEmulatorChild) {
  if (!testing::take_own_binfmt_or_end()) GTEST_SKIP() << "run by UnderAnEmulator";
  const std::string magic = "OVEMU" + std::to_string(::getpid());
  for (const std::string flags : {"POCF", ""}) {
    SCOPED_TRACE("flags \"" + flags + "\"");
    testing::RegisteredEmulator emulator(
        "ov-updater-" + std::to_string(::getpid()) + (flags.empty() ? "-none" : "-" + flags), magic,
        flags);
    ASSERT_TRUE(emulator.registered()) << emulator.why_not();
    const fs::path fake_emulator = fs::path(OV_BINARY_DIR) / "fake-emulator";
    auto runs_emulated = [&](pid_t pid) {
      return testing::read_proc_link(pid, "exe") == fake_emulator &&
             testing::read_proc_file(pid, "cmdline").value_or("").find('\0') != std::string::npos;
    };

    for (bool own : {true, false}) {
      SCOPED_TRACE(own ? "the launcher's own engine" : "another launcher's engine");
      Install t;
      t.make_good_archive();
      const fs::path engine = t.state / "runtime" / "0123456789abcdef" / "OmbrevaleEngine.exe";
      fs::create_directories(engine.parent_path());
      write_file(engine, magic + "\nstay\n");
      make_executable(engine);
      const pid_t launcher = ended_pid();
      UniqueFd checked(::open(engine.c_str(), O_RDONLY | O_CLOEXEC));
      SpawnSpec spec;
      spec.program = engine;
      spec.program_fd = checked.get();
      spec.args = {"--ov-native-bridge",
                   (t.state / ("bridge-" + std::to_string(own ? launcher : ::getpid()))).string()};
      auto started = spawn_hidden(spec);
      ASSERT_TRUE(started.ok()) << started.error();
      ASSERT_TRUE(testing::wait_until([&] { return runs_emulated(started.value()); }));
      auto out = t.run(launcher);
      EXPECT_EQ(out.exit_code, 0) << out.err;
      EXPECT_EQ(t.result(),
                own ? "The game service is still running. Update cancelled.\n" : "OK\n");
      EXPECT_TRUE(testing::kill_and_reap(started.value()));
    }

    Install t;
    t.make_archive([&](const fs::path& src) {
      write_file(src / "OmbrevaleLauncher.exe", magic + "\nstay-mapped\n");
    });
    SpawnOptions options;
    options.env = Install::short_waits({{"OV_UPDATE_CONFIRM_WAIT_SECONDS", "120"}});
    auto updater = Child::spawn("/bin/sh", t.arguments(ended_pid()), options);
    ASSERT_TRUE(updater.ok()) << updater.error();
    // The build on trial, under the emulator, from the updater's folder.
    pid_t trial = -1;
    fs::path trial_file;
    ASSERT_TRUE(testing::wait_until([&] {
      for (const pid_t pid : testing::proc_pids()) {
        const std::string cmdline = testing::read_proc_file(pid, "cmdline").value_or("");
        const auto at = cmdline.find("/.ombrevale-update-work.");
        if (at == std::string::npos || testing::read_proc_link(pid, "exe") != fake_emulator)
          continue;
        trial = pid;
        const auto begins = cmdline.rfind('\0', at) + 1;
        trial_file = cmdline.substr(begins, cmdline.find('\0', at) - begins);
        return true;
      }
      return false;
    })) << "no build on trial under the emulator";
    // The player's copy, through another name of the file; mapped, with no descriptor of it.
    const fs::path second_name = t.tmp.path() / "ombrevale";
    fs::create_hard_link(trial_file, second_name);
    auto copy = Child::spawn(second_name, {});
    ASSERT_TRUE(copy.ok()) << copy.error();
    ASSERT_TRUE(testing::wait_until([&] {
      return testing::read_proc_file(copy.value().pid(), "maps")
                 .value_or("")
                 .find(second_name.string()) != std::string::npos;
    })) << "the copy never mapped its program";
    // Ended from outside: the updater ends every copy of the build with it.
    ASSERT_EQ(::kill(trial, SIGTERM), 0);
    ASSERT_TRUE(updater.value().wait().ok());
    EXPECT_EQ(t.result().rfind("The new launcher was ended from outside", 0), 0u) << t.result();
    EXPECT_TRUE(testing::wait_until([&] { return !runs(copy.value().pid()); }))
        << "the player's copy of the failed build runs on";
    (void)copy.value().kill();
    (void)copy.value().wait();
  }
}

TEST(UpdaterScript, ProgramsUnderAnEmulatorAreFoundByWhatTheyRun) {
  const auto run =
      testing::run_with_own_binfmt("UpdaterScript.DISABLED_UnderAnEmulatorChild", {}, 180s);
  if (!run.ran) GTEST_SKIP() << run.why_not;
  EXPECT_EQ(run.output.exit_code, 0) << run.output.out << run.output.err;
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

// Run as root (as CI runs it), the updater is given the id of a process another account runs: no
// launcher of this account is there to wait for, and it goes on at once instead of waiting its
// whole bound and cancelling the update.
TEST(UpdaterScript, WaitsOnlyForALauncherOfItsOwnAccount) {
  if (!testing::other_account_available()) GTEST_SKIP() << "no other account to run a process as";
  Install t;
  t.make_good_archive();
  auto theirs = Child::spawn("/usr/bin/setpriv", testing::as_other_account({"/bin/sleep", "60"}));
  ASSERT_TRUE(theirs.ok()) << theirs.error();
  const pid_t their_pid = theirs.value().pid();
  testing::wait_until(
      [&] { return testing::read_proc_link(their_pid, "exe") == "/usr/bin/sleep"; });
  struct stat st {};
  ASSERT_EQ(::stat(testing::proc_path(their_pid, "").c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, testing::kOtherAccount);
  const auto began = std::chrono::steady_clock::now();
  auto out = t.run(theirs.value().pid(), {{"OV_UPDATE_LAUNCHER_WAIT_SECONDS", "60"}});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(t.result(), "OK\n");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_TRUE(runs(theirs.value().pid())) << "their process is left alone";
  (void)theirs.value().kill();
  (void)theirs.value().wait();
}

// The launcher's name holds, at every moment of an update, the old launcher, or the new one once
// it has confirmed that it shows its page; never nothing, and never a build on trial. Looked at
// without a pause while updates run: one kept, one whose build crashes at start, one whose
// build never confirms.
TEST(UpdaterScript, TheLaunchersNameHoldsALauncherThatShowedItsPageThroughout) {
  struct Case {
    const char* name;
    std::string then;  // what the new build does once started
    bool kept;
  };
  const Case cases[] = {
      {"kept", "sleep 0.5\n" + confirms(), true},
      {"crashes at start", "kill -SEGV $$\n", false},
      {"never confirms", "exec sleep 30\n", false},
  };
  // Short for the build that never confirms; as in use for the one that does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install t;
    t.new_exe = fake_launcher("new", t.marker, c.then);
    t.make_good_archive();
    const fs::path confirmation = t.state / "update-confirmation.txt";
    std::atomic<bool> done{false};
    std::vector<std::string> seen;
    bool new_before_confirmation = false;
    std::thread look([&] {
      while (!done) {
        std::string now = read_file(t.launcher_file);
        if (now == t.new_exe && !fs::exists(confirmation)) new_before_confirmation = true;
        if (seen.empty() || seen.back() != now) seen.push_back(now);
      }
    });
    auto out = t.run(ended_pid(), {{"OV_UPDATE_CONFIRM_WAIT_SECONDS", c.kept ? "60" : "2"}});
    done = true;
    look.join();
    EXPECT_EQ(out.exit_code, 0) << out.err;
    const std::vector<std::string> want = c.kept ? std::vector<std::string>{t.old_exe, t.new_exe}
                                                 : std::vector<std::string>{t.old_exe};
    EXPECT_EQ(seen, want);
    EXPECT_FALSE(new_before_confirmation);
    EXPECT_EQ(t.result() == "OK\n", c.kept) << t.result();
  }
}

// A logout or a shutdown kills the updater (kill -9 of its process group, and of the new
// launcher's) at any moment: the launcher's name then holds a launcher that has shown its page on
// this machine, which starts. Held where a moment is short (a stand-in for mv or setsid waits
// there), or caught while it lasts.
TEST(UpdaterScript, AKillAtAnyMomentLeavesALauncherThatStartsAtItsName) {
  struct Case {
    const char* name;
    std::string then;  // what the new build does once started
    const char* hold;  // where the updater is held: "mv-before", "mv-after", "old-start"; empty:
                       // killed while the new build runs
    bool new_at_name;
  };
  const Case cases[] = {
      {"a build that never confirms, killed while the updater waits for it", "exec sleep 30\n", "",
       false},
      {"a build that crashes at start, killed as the old launcher is started again",
       "kill -SEGV $$\n", "old-start", false},
      {"a build that confirmed, killed before it takes the name", confirms(), "mv-before", false},
      {"a build that confirmed, killed once it took the name", confirms(), "mv-after", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install t;
    t.new_exe = fake_launcher("new", t.marker, c.then);
    t.make_good_archive();
    const fs::path bin = t.tmp.path() / "bin";
    const fs::path held = t.tmp.path() / "held";
    fs::create_directories(bin);
    const std::string launcher = (fs::canonical(t.install) / "OmbrevaleLauncher.exe").string();
    write_file(bin / "mv",
               "#!/bin/sh\nfor last; do :; done\n[ \"$last\" = '" + launcher +
                   "' ] || exec /bin/mv \"$@\"\n[ \"$HOLD\" = mv-before ] && { echo $$ > '" +
                   held.string() + "'; exec sleep 60; }\n/bin/mv \"$@\" || exit\n" +
                   "[ \"$HOLD\" = mv-after ] && { echo $$ > '" + held.string() +
                   "'; exec sleep 60; }\nexit 0\n");
    write_file(bin / "setsid",
               "#!/bin/sh\n[ -z \"$OV_UPDATE_CONFIRMATION_FILE\" ] && [ \"$HOLD\" = old-start ] && "
               "{ echo $$ > '" +
                   held.string() + "'; exec sleep 60; }\nexec /usr/bin/setsid \"$@\"\n");
    make_executable(bin / "mv");
    make_executable(bin / "setsid");
    SpawnOptions options;
    options.env = Install::short_waits({{"PATH", bin.string() + ":" + std::getenv("PATH")},
                                        {"HOLD", c.hold},
                                        {"OV_UPDATE_CONFIRM_WAIT_SECONDS", "30"}});
    auto updater = Child::spawn("/bin/sh", t.arguments(ended_pid()), options);
    ASSERT_TRUE(updater.ok()) << updater.error();
    // The moment: the updater held, or the new build running.
    for (int i = 0; i < 1500; ++i) {
      if (*c.hold != 0 ? fs::exists(held) && !read_file(held).empty()
                       : !t.lines().empty() && runs(t.started_pid(0)))
        break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(*c.hold != 0 ? fs::exists(held) : !t.lines().empty());
    const pid_t trial = t.started_pid(0);
    ASSERT_EQ(::kill(-updater.value().pid(), SIGKILL), 0);
    if (trial > 0) ::kill(-trial, SIGKILL);
    ASSERT_TRUE(updater.value().wait().ok());

    EXPECT_EQ(t.current_exe(), c.new_at_name ? t.new_exe : t.old_exe);
    EXPECT_TRUE((fs::status(t.launcher_file).permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    if (!c.new_at_name) {
      // Started again by the player, it runs.
      auto again = run_capture(t.launcher_file, {}, {}, 30s);
      ASSERT_TRUE(again.ok()) << again.error();
      EXPECT_EQ(again->exit_code, 0);
      ASSERT_FALSE(t.lines().empty());
      EXPECT_EQ(t.lines().back().rfind("old ", 0), 0u) << t.lines().back();
    }
  }
}

// An outcome that cannot be written: the update does not begin, and the old launcher is
// started all the same (it reads the missing outcome itself).
TEST(UpdaterScript, StartsTheOldLauncherWhenTheOutcomeCannotBeWritten) {
  Install t;
  t.make_good_archive();
  // A folder in place of the result file: neither "OK" nor a failure can be written.
  fs::create_directories(t.state / "update-result.txt");
  auto out = t.run(ended_pid());
  EXPECT_NE(out.exit_code, 0);
  EXPECT_TRUE(fs::is_directory(t.state / "update-result.txt"));
  t.expect_old_back("no outcome");
  EXPECT_EQ(t.started("old"), std::vector<std::string>{"old"});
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
