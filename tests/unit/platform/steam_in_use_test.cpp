// Which of several Steam installs in a home is the one in use, and how a running one is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "fakes/platform/real_process.h"
#include "fakes/platform/temp_files.h"
#include "fakes/proc_files.h"
#include "platform/running_steam.h"
#include "platform/steam_install.h"
#include "steam_home/steam_home.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

constexpr const char* kNative = ".local/share/Steam";
constexpr const char* kFlatpak = ".var/app/com.valvesoftware.Steam/.local/share/Steam";
constexpr const char* kNativePidFile = ".steam/steam.pid";
constexpr const char* kFlatpakPidFile = ".var/app/com.valvesoftware.Steam/.steam/steam.pid";

// Sets both the access and the modification time of `p` to `seconds` past the epoch; flag 0
// follows a link to its target. Cases use it to order account lists, so `accounts = 2000` is newer
// than `accounts = 1000`.
void set_time(const fs::path& p, long seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A folder laid out like /proc, holding the processes a case needs, and the runtime folder
// where Flatpak lists its running apps.
class ProcFolder {
 public:
  // One process as the fake folder shows it; each field becomes a file or link under its numbered
  // folder in `add_under`.
  struct Process {
    int pid = 0;
    std::string comm = "steam";
    std::string exe = {};  // the program link's target; none when empty
    bool other_user = false;
    // The state letter written as the third field of `stat`; the cases use 'Z' for a client that
    // has ended.
    char state = 'S';
    bool in_sandbox = false;  // in a PID namespace other than this program's
  };
  // A running instance of a Flatpak app.
  struct Sandbox {
    // Also picks the instance's folder name under the runtime folder (see `add_sandbox`), so two
    // sandboxes need different values.
    int child = 9000;  // bubblewrap's child, as this system numbers it
    std::string app = "com.valvesoftware.Steam";
    std::vector<Process> inside = {};  // the sandbox's processes, by its own numbers
    bool other_user = false;           // the child's user
    bool ended = false;                // the instance's folder is left, its process gone
    bool number_reused = false;        // the child's number now names a process outside
  };
  // Every folder gets `stat`, `uptime` and a `self/ns/pid` link naming the host namespace;
  // `add_under` gives that same link to each process not marked `in_sandbox`, so host processes
  // match `self` and sandboxed ones do not.
  explicit ProcFolder(fs::path root) : root_(std::move(root)) {
    write_file(root_ / "stat", "cpu  1 2 3 4\nbtime 1700000000\n");
    write_file(root_ / "uptime", "1000.50 10.00\n");
    fs::create_directories(root_ / "self/ns");
    fs::create_symlink(kHostNamespace, root_ / "self/ns/pid");
  }
  // Adds a process at the folder's top level, numbered as this system numbers it.
  void add(const Process& p) { add_under(root_, p); }
  // Writes a Flatpak instance folder with `info` and `bwrapinfo.json`, then, unless the instance
  // has ended, the bubblewrap child and the sandbox's own processes.
  void add_sandbox(const Sandbox& s, const fs::path& runtime_dir) {
    // The folder name is 1234567 plus the child's number: child 9000 gives `.flatpak/1243567`,
    // child 8000 gives `.flatpak/1242567`, so sandboxes in one case never share a folder.
    const fs::path instance = runtime_dir / ".flatpak" / std::to_string(1234567 + s.child);
    // `name=` carries the app id, which is what the cases "another app's sandbox" and "among other
    // apps' sandboxes" vary.
    write_file(instance / "info", "[Application]\nname=" + s.app +
                                      "\nruntime=runtime/org.freedesktop.Platform/x86_64/23.08\n"
                                      "\n[Instance]\ninstance-id=1234567\nbranch=stable\n");
    // `child-pid` is the only link from the instance folder to a process; its `pid-namespace`
    // value is the one `add_under` writes for processes with `in_sandbox` set.
    write_file(instance / "bwrapinfo.json",
               "{\n    \"child-pid\": " + std::to_string(s.child) +
                   ",\n    \"cgroup-namespace\": 4026532871,\n    \"ipc-namespace\": "
                   "4026532869,\n    \"mnt-namespace\": 4026532867,\n    \"pid-namespace\": "
                   "4026532870,\n    \"uts-namespace\": 4026532868\n}\n");
    // An ended instance keeps its two files but gets no process, so its `child-pid` names nothing.
    if (s.ended) return;
    // The child is normally in the sandbox's namespace; with `number_reused` it gets the host's
    // namespace, so its number now names an outside process.
    add({.pid = s.child,
         .comm = "bwrap",
         .exe = "/usr/libexec/flatpak-bwrap",
         .other_user = s.other_user,
         .in_sandbox = !s.number_reused});
    // The sandbox's processes sit under the child's `root/proc` by their in-sandbox numbers, so
    // pid 2 of child 9000 lands at `proc/9000/root/proc/2`.
    const fs::path sandbox_proc = root_ / std::to_string(s.child) / "root/proc";
    for (const auto& p : s.inside) add_under(sandbox_proc, p);
  }
  const fs::path& root() const { return root_; }

 private:
  // The namespace link every host process and `self` get; sandboxed ones get the `bwrapinfo.json`
  // id instead.
  static constexpr const char* kHostNamespace = "pid:[4026531836]";
  // Writes one process's `stat`, `comm`, `cmdline`, `status`, namespace link and, when given, its
  // `exe` link and owner.
  static void add_under(const fs::path& proc, const Process& p) {
    fs::path dir = proc / std::to_string(p.pid);
    // `stat` begins "pid (comm) state"; the loop then fills fields 4 to 21 with zeros.
    std::string stat = std::to_string(p.pid) + " (" + p.comm + ") " + p.state;
    for (int field = 4; field <= 21; ++field) stat += " 0";
    // This puts 100 in field 22, the start time in clock ticks, followed by two more zero fields.
    write_file(dir / "stat", stat + " 100 0 0\n");
    write_file(dir / "comm", p.comm + "\n");
    // The arguments are NUL-separated: the program (its path, or `comm` when no path is set)
    // followed by "-silent".
    write_file(dir / "cmdline", (p.exe.empty() ? p.comm : p.exe) + '\0' + "-silent" + '\0');
    write_file(dir / "status", "Name:\t" + p.comm + "\nVmRSS:\t1000 kB\n");
    fs::create_directories(dir / "ns");
    // A link target in the form the kernel shows for namespace links, so code that compares these
    // strings tells sandboxed processes from host ones.
    fs::create_symlink(p.in_sandbox ? "pid:[4026532870]" : kHostNamespace, dir / "ns/pid");
    // With no `exe` there is no link at all; "its program cannot be seen" expects such a process
    // to still count as running.
    if (!p.exe.empty()) fs::create_symlink(p.exe, dir / "exe");
    if (p.other_user) {
      // Hands the process folder to uid and gid 65534, which the cases treat as another user's.
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    }
  }
  fs::path root_;
};

// A home with a native and a Flatpak Steam, each with what a case gives it.
class TwoSteams {
 public:
  // What `give` writes into one of the two installs; a default `Install` adds nothing beyond the
  // `steam.sh` every case starts with.
  struct Install {
    bool record = false;                // its library holds the game's app manifest and files
    // Doubles as the file's modification time in seconds, so a larger value is a newer list.
    long accounts = 0;                  // when its loginusers.vdf was written; 0: none
    // Written as the number followed by a newline; it names a process only if the case also adds
    // one.
    std::optional<int> pid_file = {};   // what its steam.pid holds
    bool downloading = false;           // the record's folder holds none of the game's files yet
    const char* state_flags = nullptr;  // the record's StateFlags; none when null
  };
  // Each place gets a `steam.sh` first, so both installs exist even in a case that gives one of
  // them nothing.
  TwoSteams() : proc_(dir_.path() / "proc") {
    for (const char* place : {kNative, kFlatpak})
      write_file(home() / place / "steam.sh", "#!/bin/sh\n");
  }
  const fs::path& top() const { return dir_.path(); }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path folder(const char* place) const { return home() / place; }
  fs::path runtime_dir() const { return dir_.path() / "run"; }
  // The lambda captures copies of both paths, so it stays usable after the temporary strings are
  // gone; any other name reads as unset.
  EnvLookup env() const {
    return [home = home().string(),
            runtime = runtime_dir().string()](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "HOME") return home;
      if (std::string(name) == "XDG_RUNTIME_DIR") return runtime;
      return std::nullopt;
    };
  }
  // `place` picks the install's folder, while `pid_file` is relative to the home, because the two
  // pid files do not sit inside their Steam folders.
  void give(const char* place, const char* pid_file, const Install& install) {
    const fs::path steam = folder(place);
    if (install.record) {
      // The StateFlags line goes in only when `state_flags` is set, so a default record carries no
      // install state at all.
      const std::string flags =
          install.state_flags ? std::string("\t\"StateFlags\"\t\t\"") + install.state_flags + "\"\n"
                              : std::string();
      // The manifest for app 376210 names "The Isle" as its folder under `steamapps/common`.
      write_file(steam / "steamapps/appmanifest_376210.acf",
                 "\"AppState\"\n{\n\t\"appid\"\t\t\"376210\"\n" + flags +
                     "\t\"installdir\"\t\t\"The Isle\"\n}\n");
      // A download leaves the folder empty; otherwise `TheIsle.exe` holds two bytes, enough for
      // the record to count as an installed game.
      if (install.downloading)
        fs::create_directories(steam / "steamapps/common/The Isle");
      else
        write_file(steam / "steamapps/common/The Isle/TheIsle.exe", "MZ");
    }
    // Zero means no account list is written, so it cannot be compared by time.
    if (install.accounts) {
      write_file(steam / "config/loginusers.vdf", "\"users\"\n{\n}\n");
      set_time(steam / "config/loginusers.vdf", install.accounts);
    }
    // No pid file unless the case sets one; the number is written whether or not such a process
    // exists.
    if (install.pid_file) write_file(home() / pid_file, std::to_string(*install.pid_file) + "\n");
  }
  ProcFolder& proc() { return proc_; }
  // Passes this case's fake process folder, so only the processes the case added can mark a Steam
  // as running.
  std::optional<SteamRoot> found() { return find_steam_root(env(), proc_.root()); }

 private:
  TempDir dir_;
  ProcFolder proc_;
};

// The cases check the order in which the installs are ranked: a running client first, then a
// record of the game that is neither mid-download nor a preallocated first install, then the newer
// `loginusers.vdf`, and finally the native place.
TEST(SteamInUse, RunningThenTheGamesRecordThenTheNewestAccountList) {
  using Install = TwoSteams::Install;
  struct Case {
    const char* name;
    Install native;
    Install flatpak;
    bool native_runs = false;
    bool flatpak_runs = false;
    const char* expected;
  } cases[] = {
      {"nothing to tell them apart: the earlier place", {}, {}, false, false, kNative},
      {"the newer account list", {.accounts = 1000}, {.accounts = 2000}, false, false, kFlatpak},
      {"an account list beats none", {}, {.accounts = 10}, false, false, kFlatpak},
      {"the game's record beats a newer account list",
       {.accounts = 9000},
       {.record = true, .accounts = 1000},
       false,
       false,
       kFlatpak},
      {"a first download of the game is no record of it",
       {.accounts = 9000},
       {.record = true, .accounts = 1000, .downloading = true},
       false,
       false,
       kNative},
      // Steam preallocates the game's files early in a first install (StateFlags 1026).
      {"a first install with its files preallocated is no record of it",
       {.accounts = 9000},
       {.record = true, .accounts = 1000, .state_flags = "1026"},
       false,
       false,
       kNative},
      {"installed with an update running is",
       {.accounts = 9000},
       {.record = true, .accounts = 1000, .state_flags = "1030"},
       false,
       false,
       kFlatpak},
      {"both hold the game: the newer account list",
       {.record = true, .accounts = 9000},
       {.record = true, .accounts = 1000},
       false,
       false,
       kNative},
      {"a running Steam beats the record and the accounts",
       {.record = true, .accounts = 9000, .pid_file = 700},
       {.pid_file = 2},
       false,
       true,
       kFlatpak},
      {"the native one running",
       {.pid_file = 700},
       {.record = true, .accounts = 9000, .pid_file = 2},
       true,
       false,
       kNative},
      {"pid files of Steams that have ended count for nothing",
       {.accounts = 9000, .pid_file = 700},
       {.accounts = 1000, .pid_file = 2},
       false,
       false,
       kNative},
  };
  // Each case builds a fresh `TwoSteams`, so no file or process carries over from the previous
  // one.
  for (const auto& c : cases) {
    TwoSteams home;
    home.give(kNative, kNativePidFile, c.native);
    home.give(kFlatpak, kFlatpakPidFile, c.flatpak);
    // The system shows a program by its path with links resolved.
    const std::string in_native =
        (fs::canonical(home.folder(kNative)) / "ubuntu12_32/steam").string();
    // Pid 700 matches the native pid files in the cases; for example, "pid files of Steams that
    // have ended" writes 700 and 2 but adds no process, so the account lists decide (9000 beats
    // 1000) and native wins.
    if (c.native_runs) home.proc().add({.pid = 700, .exe = in_native});
    // The sandbox takes the default child 9000 and app id, with the client at pid 2 to match the
    // Flatpak pid file's 2.
    if (c.flatpak_runs) {
      // In the sandbox the client is pid 2; its program shows as the sandbox names it, which
      // outside is the native folder.
      home.proc().add_sandbox({.inside = {{.pid = 2, .exe = in_native}}}, home.runtime_dir());
    }
    // Example: in "a first download of the game is no record of it", the Flatpak record is
    // ignored, so native's list at 9000, newer than 1000, decides.
    auto found = home.found();
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->path, home.folder(c.expected).string()) << c.name;
    // Comparing `c.expected` with `kNative` compares pointers, which works because the cases store
    // those same constants.
    EXPECT_EQ(found->kind, c.expected == kNative ? SteamKind::Native : SteamKind::Flatpak)
        << c.name;
  }
}

// Two links under `.steam` lead to the native folder, so one install is reachable by three paths.
TEST(SteamInUse, LinksToOneFolderAreOneInstallNamedByItsFirstPlace) {
  TwoSteams home;
  fs::create_directories(home.home() / ".steam");
  fs::create_directory_symlink(home.folder(kNative), home.home() / ".steam/root");
  fs::create_directory_symlink(home.folder(kNative), home.home() / ".steam/steam");
  home.give(kNative, kNativePidFile, {.accounts = 2000});
  home.give(kFlatpak, kFlatpakPidFile, {.accounts = 1000});
  auto found = home.found();
  ASSERT_TRUE(found);
  // The install is reported under the first of its paths searched, `.steam/root`, not under the
  // real folder.
  EXPECT_EQ(found->path, (home.home() / ".steam/root").string());
  EXPECT_EQ(found->kind, SteamKind::Native);
  // The Flatpak one wins on its own account list even against the three names of the other.
  home.give(kFlatpak, kFlatpakPidFile, {.accounts = 3000});
  EXPECT_EQ(home.found()->kind, SteamKind::Flatpak);
}

// The cases check that a pid file counts only when its number names this install's own client:
// alive, owned by this user, in the right namespace and, for Flatpak, inside a running Steam
// sandbox.
TEST(SteamInstallRunning, ThePidFileMustNameThisInstallsClient) {
  using Process = ProcFolder::Process;
  using Sandbox = ProcFolder::Sandbox;
  struct Case {
    const char* name;
    bool flatpak;  // the install asked about
    std::string pid_file;
    std::vector<Process> processes = {};
    std::vector<Sandbox> sandboxes = {};
    bool running = false;
    // When false, the runtime folder is passed as an empty path, so no Flatpak instance can be
    // found.
    bool runtime_known = true;
  };
  // `dir` holds only the native install's folder and outlives the loop; each case gets its own
  // process folder and pid file.
  TempDir dir;
  const fs::path native = dir.path() / "home" / kNative;
  fs::create_directories(native / "ubuntu12_32");
  // The expected program path, canonicalised for the same reason as in the first test.
  const std::string in_native = (fs::canonical(native) / "ubuntu12_32/steam").string();
  // Every Flatpak case uses pid 2 inside the sandbox, and every native case uses pid 700.
  const Case cases[] = {
      {"native client", false, "700\n", {{.pid = 700, .exe = in_native}}, {}, true},
      {"its program cannot be seen", false, "700", {{.pid = 700}}, {}, true},
      {"no process with that pid", false, "700", {}, {}, false},
      {"the pid now names another program",
       false,
       "700",
       {{.pid = 700, .comm = "bash", .exe = "/usr/bin/bash"}},
       {},
       false},
      {"another user's Steam",
       false,
       "700",
       {{.pid = 700, .exe = in_native, .other_user = true}},
       {},
       false},
      {"a client that has ended",
       false,
       "700",
       {{.pid = 700, .exe = in_native, .state = 'Z'}},
       {},
       false},
      {"the program of another install",
       false,
       "700",
       {{.pid = 700, .exe = "/opt/other/Steam/ubuntu12_32/steam"}},
       {},
       false},
      {"a sandboxed client at the native pid",
       false,
       "700",
       {{.pid = 700, .exe = in_native, .in_sandbox = true}},
       {},
       false},
      {"pid file empty", false, "", {{.pid = 700, .exe = in_native}}, {}, false},
      {"pid file not a number", false, "7oo", {{.pid = 700, .exe = in_native}}, {}, false},
      {"pid 0", false, "0", {{.pid = 700, .exe = in_native}}, {}, false},
      {"Flatpak client in Steam's sandbox", true, "2\n", {}, {{.inside = {{.pid = 2}}}}, true},
      {"among other apps' sandboxes",
       true,
       "2",
       {},
       {{.child = 8000, .app = "org.example.Editor", .inside = {{.pid = 2, .comm = "editor"}}},
        {.inside = {{.pid = 2}}}},
       true},
      {"the sandbox's pid is another", true, "3", {}, {{.inside = {{.pid = 2}}}}, false},
      {"the host's pid is not the sandbox's",
       true,
       "9100",
       {{.pid = 9100, .in_sandbox = true}},
       {{.inside = {{.pid = 2}}}},
       false},
      {"another app's sandbox",
       true,
       "2",
       {},
       {{.app = "org.example.Steam", .inside = {{.pid = 2}}}},
       false},
      {"the instance has ended", true, "2", {}, {{.inside = {{.pid = 2}}, .ended = true}}, false},
      {"the instance's number now names a process outside",
       true,
       "2",
       {},
       {{.inside = {{.pid = 2}}, .number_reused = true}},
       false},
      {"another user's sandbox",
       true,
       "2",
       {},
       {{.inside = {{.pid = 2}}, .other_user = true}},
       false},
      {"another user's client in the sandbox",
       true,
       "2",
       {},
       {{.inside = {{.pid = 2, .other_user = true}}}},
       false},
      {"not Steam's client at that pid",
       true,
       "2",
       {},
       {{.inside = {{.pid = 2, .comm = "steamwebhelper"}}}},
       false},
      {"the runtime folder unknown", true, "2", {}, {{.inside = {{.pid = 2}}}}, false, false},
  };
  // `places_dir` is new for each case, so processes, sandboxes and the pid file never leak between
  // cases.
  for (const auto& c : cases) {
    TempDir places_dir;
    ProcFolder proc(places_dir.path() / "proc");
    const fs::path runtime = places_dir.path() / "run";
    for (const auto& p : c.processes) proc.add(p);
    for (const auto& s : c.sandboxes) proc.add_sandbox(s, runtime);
    const fs::path pid_file = places_dir.path() / "steam.pid";
    // Written as given, with no newline added, so the cases can try an empty file, "7oo", "0" and
    // "700\n".
    write_file(pid_file, c.pid_file);
    // The Flatpak root's folder is never created; these cases depend only on the pid file, the
    // process folder and the runtime folder.
    SteamRoot root = c.flatpak
                         ? SteamRoot{(dir.path() / "home" / kFlatpak).string(), SteamKind::Flatpak}
                         : SteamRoot{native.string(), SteamKind::Native};
    // The process folder and the runtime folder the check looks in; an empty runtime path stands
    // for an unset XDG_RUNTIME_DIR.
    ProcessPlaces places{proc.root(), c.runtime_known ? runtime : fs::path()};
    // `c.name` is streamed after the check so a failure names its case.
    EXPECT_EQ(steam_install_running(root, pid_file.string(), places), c.running) << c.name;
  }
  // A pid file that does not exist gives false even with default places.
  EXPECT_FALSE(steam_install_running({native.string(), SteamKind::Native},
                                     (dir.path() / "no-such.pid").string(), {}));
}

// A copy of a small program as Steam's client in `steam`'s ubuntu12_32, so the process shows
// as "steam" with its program in that folder.
class RealSteamClient : public testing::RealProcess {
 public:
  // `as_user`: started under that user id by setpriv; the folders from the program's up to
  // `open_from` are opened to that user.
  explicit RealSteamClient(const fs::path& steam, std::optional<uid_t> as_user = std::nullopt,
                           const fs::path& open_from = {})
      : RealProcess(placed(steam, as_user, open_from), {placed(steam), "120"}, as_user,
                    [](pid_t pid) { return testing::read_proc_file(pid, "comm") == "steam\n"; }) {}

 private:
  // The path where the client program is expected: `ubuntu12_32/steam` under the install.
  static std::string placed(const fs::path& steam) {
    return (steam / "ubuntu12_32/steam").string();
  }
  // Creates `ubuntu12_32`, copies `/bin/sleep` there as `steam` and returns its path. The
  // constructor passes "120", so the process sleeps for up to 120 seconds, and the kernel names it
  // after the file, "steam", which its ready check waits for.
  static std::string placed(const fs::path& steam, std::optional<uid_t> as_user,
                            const fs::path& open_from) {
    const fs::path program = placed(steam);
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    // The permissions come to 0755 (owner all, group and others read and execute), so another user
    // can run the copy.
    fs::permissions(program, fs::perms::owner_all | fs::perms::others_read |
                                 fs::perms::others_exec | fs::perms::group_read |
                                 fs::perms::group_exec);
    // Another user must be able to search every folder on the way to the program, so each ancestor
    // is set to 0755, starting at `ubuntu12_32` and climbing. `open_from` itself is changed before
    // the loop stops; with no match, the loop climbs up to the root.
    if (as_user) {
      for (fs::path p = program.parent_path();; p = p.parent_path()) {
        ::chmod(p.c_str(), 0755);
        if (p == open_from || p == p.root_path()) break;
      }
    }
    return program.string();
  }
};

// The same ranking as the first test, but with a real process whose pid is written to the pid
// file.
TEST(SteamInUse, ARealRunningClientDecides) {
  TwoSteams home;
  // The Flatpak Steam holds the game and the newer account list; the native one runs.
  home.give(kNative, kNativePidFile, {.accounts = 1000});
  home.give(kFlatpak, kFlatpakPidFile, {.record = true, .accounts = 2000});
  {
    RealSteamClient client(home.folder(kNative));
    ASSERT_TRUE(client.started());
    // The real pid goes into the native pid file, so only a live client owned by this user and
    // running this folder's program can make it count.
    write_file(home.home() / kNativePidFile, std::to_string(client.pid()) + "\n");
    // Called with no process folder argument, so the real client decides.
    auto found = find_steam_root(home.env());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, SteamKind::Native);
    // After the client stops, its pid file is left behind, so the Flatpak install's record of the
    // game wins.
    client.stop();
    // Steam leaves its pid file behind.
    EXPECT_EQ(find_steam_root(home.env())->kind, SteamKind::Flatpak);
  }
  {
    // Another user's Steam from the same folder is not the player's.
    RealSteamClient client(home.folder(kNative), 65534, home.top());
    ASSERT_TRUE(client.started());
    write_file(home.home() / kNativePidFile, std::to_string(client.pid()) + "\n");
    EXPECT_EQ(find_steam_root(home.env())->kind, SteamKind::Flatpak);
  }
}

// A Flatpak Steam's list names its libraries as the sandbox shows them: the app's folder as
// the home, with the real home's folders that Flatpak's filesystem permissions show.
TEST(SteamLibraryFolders, AFlatpakSteamsListAsFlatpakShowsIt) {
  // The Flatpak app's own folder, which is the home as the sandbox sees it.
  constexpr const char* kApp = ".var/app/com.valvesoftware.Steam";
  using fixtures::FlatpakLayer;
  // Each case lists one library as Steam inside the sandbox wrote it and expects the path where
  // that library really is outside.
  struct Case {
    const char* name;
    std::string listed;                  // "~" stands for the home
    std::vector<const char*> libraries;  // steamapps folders made, under the home
    // Permission files: each layer's filesystems= ("{home}" stands for the home's path).
    std::vector<std::pair<FlatpakLayer, std::string>> layers;
    std::string expected;
  } cases[] = {
      // Flathub's current builds name Steam's own folder by its path out here.
      {"its own folder, current layout",
       std::string("~/") + kFlatpak,
       {},
       {},
       std::string("~/") + kFlatpak},
      // Older builds name it $HOME/.local/share/Steam.
      {"its own folder, older layout",
       "~/.local/share/Steam",
       {},
       {},
       std::string("~/") + kFlatpak},
      {"under its own folder, older layout",
       "~/.local/share/Steam/Extra Library",
       {},
       {},
       std::string("~/") + kFlatpak + "/Extra Library"},
      // The native Steam the player moved away from is no library of the sandbox's.
      {"a native library out here, not shown",
       "~/.local/share/Steam",
       {".local/share/Steam/steamapps"},
       {},
       std::string("~/") + kFlatpak},
      {"~/SteamLibrary made inside, a stale one out here",
       "~/SteamLibrary",
       {"SteamLibrary/steamapps", ".var/app/com.valvesoftware.Steam/SteamLibrary/steamapps"},
       {},
       std::string("~/") + kApp + "/SteamLibrary"},
      {"~/SteamLibrary shown by the player's override",
       "~/SteamLibrary",
       {"SteamLibrary/steamapps"},
       {{FlatpakLayer::UserApp, "~/SteamLibrary"}},
       "~/SteamLibrary"},
      {"shown by the system's override, by its absolute path",
       "~/SteamLibrary",
       {},
       {{FlatpakLayer::SystemApp, "{home}/SteamLibrary:ro"}},
       "~/SteamLibrary"},
      {"shown by the player's override for every app",
       "~/SteamLibrary/Deep",
       {},
       {{FlatpakLayer::UserGlobal, "xdg-music;~/SteamLibrary:create"}},
       "~/SteamLibrary/Deep"},
      {"the whole home shown by the metadata",
       "~/Games",
       {},
       {{FlatpakLayer::SystemMetadata, "home"}},
       "~/Games"},
      {"the whole host shown by the system's override for every app",
       "~/Games",
       {},
       {{FlatpakLayer::SystemGlobal, "host"}},
       "~/Games"},
      {"host-os shows nothing of the home",
       "~/Games",
       {},
       {{FlatpakLayer::SystemGlobal, "host-os;host-etc"}},
       std::string("~/") + kApp + "/Games"},
      {"xdg-data/Steam shows the native Steam's folder",
       "~/.local/share/Steam",
       {".local/share/Steam/steamapps"},
       {{FlatpakLayer::UserApp, "xdg-data/Steam:rw"}},
       "~/.local/share/Steam"},
      // The home's user-dirs.dirs names the download folder "Tải xuống" and sets the music one
      // to the home itself, as xdg-user-dirs marks a folder the player turned off.
      {"an xdg user folder as user-dirs.dirs names it",
       "~/Tải xuống/SteamLibrary",
       {},
       {{FlatpakLayer::UserApp, "xdg-download"}},
       "~/Tải xuống/SteamLibrary"},
      {"an xdg user folder set to the home shows nothing",
       "~/SteamLibrary",
       {},
       {{FlatpakLayer::UserApp, "xdg-music"}},
       std::string("~/") + kApp + "/SteamLibrary"},
      // Negations take back what an earlier layer gave, and only that.
      {"the player's override takes back the system's",
       "~/SteamLibrary",
       {"SteamLibrary/steamapps"},
       {{FlatpakLayer::SystemApp, "~/SteamLibrary"}, {FlatpakLayer::UserApp, "!~/SteamLibrary/"}},
       std::string("~/") + kApp + "/SteamLibrary"},
      {"!home leaves a folder shown by name",
       "~/SteamLibrary",
       {},
       {{FlatpakLayer::SystemMetadata, "home;~/SteamLibrary"}, {FlatpakLayer::UserApp, "!home"}},
       "~/SteamLibrary"},
      {"!home takes back the home",
       "~/SteamLibrary",
       {},
       {{FlatpakLayer::SystemMetadata, "home"}, {FlatpakLayer::UserGlobal, "!home"}},
       std::string("~/") + kApp + "/SteamLibrary"},
      {"a later layer shows again what an earlier took back",
       "~/SteamLibrary",
       {},
       {{FlatpakLayer::SystemGlobal, "!~/SteamLibrary"}, {FlatpakLayer::UserApp, "~/SteamLibrary"}},
       "~/SteamLibrary"},
      {"the app's own override over every app's",
       "~/SteamLibrary",
       {},
       {{FlatpakLayer::UserApp, "!~/SteamLibrary"}, {FlatpakLayer::UserGlobal, "~/SteamLibrary"}},
       std::string("~/") + kApp + "/SteamLibrary"},
      {"!host:reset takes back everything before it",
       "~/SteamLibrary",
       {},
       {{FlatpakLayer::SystemMetadata, "home;~/SteamLibrary"},
        {FlatpakLayer::UserApp, "!host:reset"}},
       std::string("~/") + kApp + "/SteamLibrary"},
      // The system's overrides are for apps of the system installation.
      {"a system override for an app the player installed",
       "~/SteamLibrary",
       {},
       {{FlatpakLayer::UserMetadata, ""}, {FlatpakLayer::SystemApp, "home"}},
       std::string("~/") + kApp + "/SteamLibrary"},
      {"a folder whose name only begins like the shown one",
       "~/SteamLibrary",
       {},
       {{FlatpakLayer::UserApp, "~/Steam"}},
       std::string("~/") + kApp + "/SteamLibrary"},
      {"a location that climbs out is refused",
       "~/SteamLibrary",
       {},
       {{FlatpakLayer::UserApp, "~/Games/../SteamLibrary"}},
       std::string("~/") + kApp + "/SteamLibrary"},
      {"a name with an escaped colon",
       "~/Steam:Games",
       {},
       {{FlatpakLayer::UserApp, "~/Steam\\\\:Games:ro"}},
       "~/Steam:Games"},
      {"a path in the app's folder",
       std::string("~/") + kApp + "/Games",
       {},
       {},
       std::string("~/") + kApp + "/Games"},
      {"outside the home, shown or not",
       "/media/Games Drive/SteamLibrary",
       {},
       {},
       "/media/Games Drive/SteamLibrary"},
  };
  // Each case gets a fresh home and system Flatpak folder, so permission files from one case never
  // reach the next.
  for (const auto& c : cases) {
    TempDir dir;
    fixtures::SteamHome h;
    h.home = dir.path() / "home";
    h.flatpak_system = dir.path() / "var/lib/flatpak";
    const std::string home = h.home.string();
    // Replaces a leading "~" with the home path: "~/Games" becomes "<home>/Games".
    auto in_home = [&](std::string text) {
      if (text.starts_with("~")) text = home + text.substr(1);
      return text;
    };
    // The Flatpak install under test; its `libraryfolders.vdf` is the only list read.
    const SteamRoot flatpak{home + "/" + kFlatpak, SteamKind::Flatpak};
    for (const char* library : c.libraries) fs::create_directories(h.home / library);
    // Every case gets the same user-dirs file: the download folder named "Tải xuống", and the
    // music folder set to the home itself.
    write_file(h.home / ".config/user-dirs.dirs",
               "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Tải xuống\"\n"
               "XDG_MUSIC_DIR=\"$HOME/\"\n");
    // "{home}" is six characters, so `substr(6)` keeps what follows: "{home}/SteamLibrary:ro"
    // becomes "<home>/SteamLibrary:ro".
    for (const auto& [layer, filesystems] : c.layers)
      fixtures::write_flatpak_permissions(
          h, layer, filesystems.starts_with("{home}") ? home + filesystems.substr(6) : filesystems);
    // A one-entry list under key "0", holding the listed path with "~" expanded.
    write_file(fs::path(flatpak.path) / "steamapps/libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + in_home(c.listed) +
                   "\"\n\t}\n}\n");
    // The result starts with the install's own folder, then the mapped library. Example:
    // "~/SteamLibrary" with no layers expects
    // "<home>/.var/app/com.valvesoftware.Steam/SteamLibrary", since the sandbox's home is the
    // app's folder.
    EXPECT_EQ(steam_library_folders(flatpak, fixtures::home_env(h.home)),
              (std::vector<std::string>{flatpak.path, in_home(c.expected)}))
        << c.name;
  }
  // A native Steam's list means what it says.
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const std::string listed = (home / "SteamLibrary").string();
  write_file(home / kNative / "steamapps/libraryfolders.vdf",
             "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + listed + "\"\n\t}\n}\n");
  // For a native install the listed path comes back unchanged, after the install's own folder.
  EXPECT_EQ(steam_library_folders({(home / kNative).string(), SteamKind::Native},
                                  fixtures::home_env(home)),
            (std::vector<std::string>{(home / kNative).string(), listed}));
}

// The cases check that only the appmanifest in a library names the game's folder, and when that
// record counts as an installed game.
TEST(GameFolderByRecords, TheAppManifestNamesTheFolder) {
  // Preallocated: every file of the game at its full size, as Steam makes them early in a first
  // install, before their bytes arrive.
  enum Content { GameExe, BinariesOnly, Empty, ExeAsFolder, Preallocated };
  // Each case puts all its files in the second library; the first library always holds a bare game
  // folder.
  struct Case {
    const char* name;
    std::string manifest;  // in the second library; empty: none
    // Folders made under the second library's steamapps/common, with what they hold.
    std::vector<std::pair<const char*, Content>> folders;
    const char* expected;  // under that common folder; nullptr: no record
  } cases[] = {
      {"the record and its folder",
       "\"AppState\"\n{\n\t\"appid\"\t\t\"376210\"\n\t\"installdir\"\t\t\"The Isle\"\n}\n",
       {{"The Isle", GameExe}},
       "The Isle"},
      {"a folder of another name, as the record says",
       "\"AppState\" { \"InstallDir\" \"TheIsleEvrima\" }",
       {{"TheIsleEvrima", GameExe}, {"The Isle", GameExe}},
       "TheIsleEvrima"},
      {"the game's binaries without TheIsle.exe",
       "\"AppState\" { \"installdir\" \"The Isle\" }",
       {{"The Isle", BinariesOnly}},
       "The Isle"},
      // A first download in progress (StateFlags 1026): the record and its folder, no files yet.
      {"the folder it names is still empty",
       "\"AppState\" { \"StateFlags\" \"1026\" \"installdir\" \"The Isle\" }",
       {{"The Isle", Empty}},
       nullptr},
      // Steam's record of the install state: bit 4 is "fully installed".
      {"StateFlags 4: installed",
       "\"AppState\" { \"StateFlags\" \"4\" \"installdir\" \"The Isle\" }",
       {{"The Isle", GameExe}},
       "The Isle"},
      {"StateFlags 6: installed, an update queued",
       "\"AppState\" { \"StateFlags\" \"6\" \"installdir\" \"The Isle\" }",
       {{"The Isle", Preallocated}},
       "The Isle"},
      {"StateFlags 1030: installed, an update running",
       "\"AppState\" { \"StateFlags\" \"1030\" \"installdir\" \"The Isle\" }",
       {{"The Isle", Preallocated}},
       "The Isle"},
      {"StateFlags 1026: a first install, its files preallocated",
       "\"AppState\" { \"StateFlags\" \"1026\" \"installdir\" \"The Isle\" }",
       {{"The Isle", Preallocated}},
       nullptr},
      {"StateFlags 1026 written in other letter case",
       "\"AppState\" { \"stateflags\" \"1026\" \"installdir\" \"The Isle\" }",
       {{"The Isle", Preallocated}},
       nullptr},
      {"StateFlags that is no number: the files decide",
       "\"AppState\" { \"StateFlags\" \"installed\" \"installdir\" \"The Isle\" }",
       {{"The Isle", GameExe}},
       "The Isle"},
      {"TheIsle.exe a folder",
       "\"AppState\" { \"installdir\" \"The Isle\" }",
       {{"The Isle", ExeAsFolder}},
       nullptr},
      {"no manifest", "", {{"The Isle", GameExe}}, nullptr},
      {"the folder it names is missing",
       "\"AppState\" { \"installdir\" \"The Isle\" }",
       {},
       nullptr},
      {"a name that leaves the folder",
       "\"AppState\" { \"installdir\" \"../../x\" }",
       {{"The Isle", GameExe}},
       nullptr},
      {"a parent name", "\"AppState\" { \"installdir\" \"..\" }", {}, nullptr},
      {"an empty name", "\"AppState\" { \"installdir\" \"\" }", {}, nullptr},
      {"a block where the name belongs",
       "\"AppState\" { \"installdir\" { } }",
       {{"The Isle", GameExe}},
       nullptr},
      {"not UTF-8",
       "\"AppState\" { \"installdir\" \"The Isle\xff\" }",
       {{"The Isle\xff", GameExe}},
       nullptr},
  };
  // Each case gets a fresh pair of libraries.
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path first = dir.path() / "first";
    const fs::path second = dir.path() / "second";
    // The first library holds a folder of the game but no record of it.
    fs::create_directories(first / "steamapps/common/The Isle/TheIsle/Binaries/Win64");
    fs::create_directories(second / "steamapps/common");
    // `Empty` creates the folder and nothing more; each other kind adds its own contents.
    for (const auto& [name, content] : c.folders) {
      const fs::path folder = second / "steamapps/common" / name;
      fs::create_directories(folder);
      if (content == GameExe) write_file(folder / "TheIsle.exe", "MZ");
      if (content == BinariesOnly) fs::create_directories(folder / "TheIsle/Binaries/Win64");
      // A folder named `TheIsle.exe`, where the case "TheIsle.exe a folder" expects no result.
      if (content == ExeAsFolder) fs::create_directories(folder / "TheIsle.exe");
      // Both files are created empty and then extended to 1 << 20 = 1048576 bytes, so they reach
      // full size with no real content, as a preallocated first install leaves them.
      if (content == Preallocated) {
        for (const char* file :
             {"TheIsle.exe", "TheIsle/Binaries/Win64/TheIsleClient-Win64-Shipping.exe"}) {
          write_file(folder / file, "");
          fs::resize_file(folder / file, 1 << 20);
        }
      }
    }
    // An empty manifest string means no manifest file at all.
    if (!c.manifest.empty()) write_file(second / "steamapps/appmanifest_376210.acf", c.manifest);
    // The libraries are passed in order, first then second.
    auto found = game_folder_by_records({first.string(), second.string()});
    // The case expects no folder, so `found` must be empty and the comparison below is skipped.
    if (!c.expected) {
      EXPECT_FALSE(found) << c.name;
      continue;
    }
    // The full path under the second library's `steamapps/common`, for example
    // `second/steamapps/common/TheIsleEvrima` when the record names that folder.
    EXPECT_EQ(found, (second / "steamapps/common" / c.expected).string()) << c.name;
  }
}

}  // namespace
}  // namespace ov
