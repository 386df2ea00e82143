// The commands on homes as each kind of Linux Steam leaves them (native, Flatpak, Snap, a
// handheld keeping prefixes in Steam's own library, an older library, two prefixes): Steam and
// the account found, the game found in a second library, its settings changed and restored and
// its old logs moved aside in the Proton prefix Proton used last, and the game launched through
// Steam, with the real engine and the fake service.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/testing.h"
#include "core/json/json.h"
#include "core/settings_record.h"
#include "core/spawn.h"
#include "fakes/fake_service.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/fake_platform.h"
#include "fakes/platform/temp_files.h"
#include "fakes/proc_files.h"
#include "fakes/waits.h"
#include "game/commands.h"
#include "game/game_status.h"
#include "launch_watch.h"
#include "runtime/call_engine.h"
#include "steam/commands.h"
#include "steam/local_steam.h"
#include "steam_home/steam_home.h"
#include "system/system_commands.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using fixtures::SteamInstall;
using testing_files::read_file;

// Sets (or, given nothing, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* before = std::getenv(name)) saved_ = before;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

struct Home {
  const char* name;
  SteamInstall install;
  fixtures::PrefixPlace prefix = fixtures::PrefixPlace::GameLibrary;
  const char* steamapps = "steamapps";
  bool old_library_list = false;
  bool native_left_behind = false;
  bool emptied_game_folder = false;
  // The player keeps GameUserSettings.ini read-only.
  bool read_only_ini = false;
};

class LinuxSteamTest : public ::testing::TestWithParam<Home> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.start());
    fixtures::SteamHomeSpec spec;
    spec.install = GetParam().install;
    spec.prefix = GetParam().prefix;
    spec.steamapps = GetParam().steamapps;
    spec.old_library_list = GetParam().old_library_list;
    spec.native_left_behind = GetParam().native_left_behind;
    spec.emptied_game_folder = GetParam().emptied_game_folder;
    spec.fake_game = fs::path(OV_BINARY_DIR) / "fake_game";
    spec.accounts = {{"76561198000000007", "Another Player", "other", false},
                     {kAccount, "Rex Địa Phương", "rex", true}};
    home_ = fixtures::build_steam_home(dir_.path() / "player", spec);
    home_env_.emplace("HOME", home_.home.string());
    const char* path = std::getenv("PATH");
    path_env_.emplace("PATH", home_.bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    local_env_.emplace("LOCALAPPDATA", (dir_.path() / "local").string());
    // The engine started here keeps its sign-in in its file, whatever this desktop runs.
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

    fs::path data = data_;
    fs::create_directories(data);
    std::ofstream(data / "test-channel.json")
        << Json{{"apiBase", service_.base_url()}, {"openBrowser", false}}.dump();
    fs::path bin = dir_.path() / "bin";
    set_bridge_context_hook([bin](BridgeContext& c) {
      c.exe_path = [bin]() -> Result<fs::path> { return bin / "OmbrevaleLauncher.exe"; };
    });
    auto services = testing::quiet_services();
    services.is_test_channel = [] { return true; };
    Settings settings = default_settings();
    settings.game_path = home_.game.string();
    settings.mode = "vanilla";
    // Only this test's client counts as the game: other tests on this machine may run one.
    auto processes = std::make_shared<fakes::FilteredProcessSource>(
        make_procfs_process_source(), [this](const ProcessInfo& p) { return keeps(p); });
    state_ = std::make_unique<AppState>(
        ov::testing::data_folder_at(data), settings, services,
        SystemSnapshot(processes, std::make_shared<fakes::FakeSystemReader>()));
  }
  void TearDown() override {
    if (game_pid_ > 0) ::kill(game_pid_, SIGKILL);
    {
      auto slot = state_->engineProcess.lock();
      if (*slot) {
        pid_t pid = (*slot)->pid;
        slot->reset();
        EXPECT_TRUE(testing::wait_until([pid] { return !test_child(pid).running; }))
            << "the engine " << pid << " still ran after its stop file";
      }
    }
    set_bridge_context_hook(nullptr);
    service_.stop();
  }
  bool keeps(const ProcessInfo& p) const {
    return p.pid == game_pid_ || !is_game_process_name(p.name);
  }
  Json client_status() {
    fakes::FilteredProcessSource processes(make_procfs_process_source(),
                                           [this](const ProcessInfo& p) { return keeps(p); });
    return read_game_status(
        processes, [] { return open_launch_records(process_env, true, WhenMissing::Fail); });
  }

  static constexpr const char* kAccount = "76561198000000042";
  testing::TempDir dir_;
  fs::path data_ = dir_.path() / "data";
  fakes::FakeService service_;
  fixtures::SteamHome home_;
  std::optional<ScopedEnv> home_env_, path_env_, local_env_, bus_env_;
  std::unique_ptr<AppState> state_;
  pid_t game_pid_ = -1;
};

TEST_P(LinuxSteamTest, FindsSteamTunesTheGameAndLaunchesItThroughSteam) {
  // Steam, the most recent local account and the game in the second library.
  auto info = cmd_steam_info(*state_, Json{{"force", true}});
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info.value()["installed"], true);
  EXPECT_EQ(info.value()["source"], "local_steam_config");
  EXPECT_EQ(info.value()["gamePath"], home_.game.string());
  // The local account of that same Steam.
  EXPECT_EQ(read_local_steam_info()["id"], kAccount);
  EXPECT_EQ(fs::path(home_.game).parent_path().parent_path().parent_path(),
            dir_.path() / "player/media/Games Drive/SteamLibrary");
  EXPECT_EQ(fs::path(home_.game).parent_path().parent_path().filename(), GetParam().steamapps);

  // The Steam client's actions hand their addresses to this Steam, started as Play starts it
  // (a Flatpak or Snap Steam through its runner, which starts its steam.sh); a Steam left
  // behind is never asked.
  ASSERT_TRUE(steam_action(*state_, "verify", system_services()).ok());
  ASSERT_TRUE(steam_action(*state_, "accounts", system_services()).ok());
  std::vector<std::string> asked;
  for (const char* address : {"steam://validate/376210", "steam://open/main"}) {
    asked.push_back(std::string("steam.sh\t") + address);
    if (GetParam().install == SteamInstall::Flatpak)
      asked.push_back(std::string("flatpak\trun\tcom.valvesoftware.Steam\t") + address);
    if (GetParam().install == SteamInstall::Snap)
      asked.push_back(std::string("snap\trun\tsteam\t") + address);
  }
  // The two starts run on their own, so their lines may come in either order.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(fixtures::recorded_steam_calls(home_.steam_calls, asked.size()), asked);
  fs::remove(home_.steam_calls);

  // The graphics preset changes the prefix's GameUserSettings.ini and gives it back byte for
  // byte.
  const std::string original = read_file(home_.game_ini);
  const fs::path stale_ini =
      home_.stale_user_folder / "TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini";
  const std::string stale = home_.stale_user_folder.empty() ? "" : read_file(stale_ini);
  const fs::path left_behind_ini =
      home_.left_behind /
      "steamapps/compatdata/376210/pfx/drive_c/users/steamuser/AppData/Local/TheIsle/Saved/"
      "Config/WindowsClient/GameUserSettings.ini";
  const std::string left_behind = home_.left_behind.empty() ? "" : read_file(left_behind_ini);
  const fs::perms ini_mode =
      GetParam().read_only_ini
          ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read
          : fs::status(home_.game_ini).permissions();
  fs::permissions(home_.game_ini, ini_mode);
  auto applied = cmd_apply_performance(*state_, Json::object());
  ASSERT_TRUE(applied.ok()) << applied.error();
  // Steam's own library may be named through Steam's folder link.
  EXPECT_TRUE(fs::equivalent(applied.value().get<std::string>(), home_.game_ini))
      << applied.value();
  const std::string tuned = read_file(home_.game_ini);
  EXPECT_NE(tuned.find("sg.ShadowQuality=1\n"), std::string::npos);
  EXPECT_NE(tuned.find("LumenEnabled=False\n"), std::string::npos);
  EXPECT_EQ(fs::status(home_.game_ini).permissions(), ini_mode);
  ASSERT_TRUE(cmd_restore_performance(*state_, Json::object()).ok());
  EXPECT_EQ(read_file(home_.game_ini), original);
  EXPECT_EQ(fs::status(home_.game_ini).permissions(), ini_mode);
  EXPECT_FALSE(fs::exists(dir_.path() / "local/TheIsle"));
  if (!home_.stale_user_folder.empty()) {
    EXPECT_EQ(read_file(stale_ini), stale);
  }
  if (!home_.left_behind.empty()) {
    EXPECT_EQ(read_file(left_behind_ini), left_behind);
  }

  // The game's old logs leave that prefix; the current log stays.
  const std::string old_log = "TheIsle-backup-2024.12.31-23.10.00.log";
  std::ofstream(home_.logs / old_log) << "old session";
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(home_.logs / old_log, long_ago);
  fs::create_directories(data_ / "cache");
  auto cleaned = cmd_clean_cache(*state_, Json{{"target", "game"}});
  ASSERT_TRUE(cleaned.ok()) << cleaned.error();
  EXPECT_EQ(cleaned.value()["files"], 1);
  EXPECT_FALSE(fs::exists(home_.logs / old_log));
  EXPECT_TRUE(fs::exists(home_.logs / "TheIsle.log"));
  auto restored = cmd_restore_cleanup(*state_, Json::object());
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(read_file(home_.logs / old_log), "old session");

  // The engine follows the log of that prefix.
  auto followed = engine::follow_game_log(home_.game);
  ASSERT_TRUE(followed);
  EXPECT_TRUE(fs::equivalent(followed->path().parent_path(), home_.logs)) << followed->path();

  // Signed in with the local account, the launch asks Steam to run the game.
  ASSERT_TRUE(call_engine(*state_, "steam_login", Json::object()).ok());
  service_.complete_steam_login(kAccount, "Rex");
  auto signed_in = cmd_steam_info(*state_, Json{{"force", true}});
  ASSERT_TRUE(signed_in.ok());
  ASSERT_EQ(signed_in.value()["authenticated"], true);
  EXPECT_EQ(signed_in.value()["name"], "Rex Địa Phương");
  auto launched = cmd_launch_game(*state_, Json::object());
  ASSERT_TRUE(launched.ok()) << launched.error();
  game_pid_ = launched.value()["gamePid"].get<pid_t>();

  std::string steam_args = "-applaunch\t376210\t-log\t-connect=127.0.0.1:7777\n";
  std::string calls = "steam.sh\t" + steam_args;
  if (GetParam().install == SteamInstall::Flatpak)
    calls = "flatpak\trun\tcom.valvesoftware.Steam\t" + steam_args + calls;
  if (GetParam().install == SteamInstall::Snap) calls = "snap\trun\tsteam\t" + steam_args + calls;
  EXPECT_EQ(read_file(home_.steam_calls), calls);

  // The client runs under Proton's Windows name, its kernel name another.
  Json status = client_status();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["phase"], "starting");
  EXPECT_EQ(status["gamePid"], game_pid_);
  EXPECT_EQ(testing::read_proc_file(game_pid_, "comm"), "fake_game\n");
  EXPECT_NE(testing::read_proc_file(game_pid_, "cmdline")
                .value_or("")
                .find("\\TheIsleClient-Win64-Shipping.exe"),
            std::string::npos);
  // While it runs, the preset stays away from its settings.
  EXPECT_EQ(cmd_apply_performance(*state_, Json::object()).error(),
            "Close The Isle before changing graphics settings");
}

INSTANTIATE_TEST_SUITE_P(
    Homes, LinuxSteamTest,
    ::testing::Values(
        Home{"native", SteamInstall::Native}, Home{"flatpak", SteamInstall::Flatpak},
        Home{"snap", SteamInstall::Snap},
        Home{"handheld", SteamInstall::Native, fixtures::PrefixPlace::SteamFolder},
        Home{"older_library", SteamInstall::Native, fixtures::PrefixPlace::GameLibrary, "SteamApps",
             true},
        Home{"two_prefixes", SteamInstall::Native, fixtures::PrefixPlace::Both},
        // A card prefix Proton never ran, newer than the one it runs.
        Home{"card_prefix_never_ran", SteamInstall::Native,
             fixtures::PrefixPlace::UnusedBesideGame},
        // Moved to the Flatpak Steam, the native one's folder left behind.
        Home{.name = "migrated_to_flatpak",
             .install = SteamInstall::Flatpak,
             .native_left_behind = true},
        // Moved to the second library, an emptied folder left in Steam's own.
        Home{.name = "moved_game", .install = SteamInstall::Native, .emptied_game_folder = true},
        Home{.name = "read_only_ini", .install = SteamInstall::Native, .read_only_ini = true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ov
