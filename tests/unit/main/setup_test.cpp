#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>

#include "core/launcher_version.h"
#include "core/player_texts.h"
#include "core/process.h"
#include "dispatch_support.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/mounted_entry.h"
#include "fakes/platform/ntfs_drive.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/temp_files.h"
#include "main/setup.h"
#include "runtime/channel.h"
#include "update/hand_over.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

using testing_files::file_mode;
using testing_files::read_file;

// The error a refusal's told form carries after the lead of `form` (a text with "{error}").
std::string told_error(std::string_view told, std::string_view form) {
  const std::string_view lead = form.substr(0, form.find("{error}"));
  EXPECT_TRUE(told.starts_with(lead)) << told;
  return std::string(told.substr(std::min(lead.size(), told.size())));
}

// The setup step's outcome, with the refusal's English (as its line on the error stream says
// it) and Vietnamese (as its window says it first).
struct Started {
  SetupOutcome outcome;
  bool ok() const { return outcome.ok(); }
  const std::shared_ptr<AppState>& value() const { return outcome.value(); }
  std::string error() const {
    return ok() ? std::string() : told_error(outcome.refusal().line, texts::kStartupFailed);
  }
  std::string in_vietnamese() const {
    if (ok()) return {};
    const std::string& text = outcome.refusal().text;
    const std::string english_lead(
        texts::kStartupRefused.substr(0, texts::kStartupRefused.find("{error}")));
    return told_error(text.substr(0, text.rfind("\n\n" + english_lead)), texts::kStartupFailedVi);
  }
};

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    hooks.env = [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    hooks.app_data_folder = [this]() -> std::optional<fs::path> {
      auto it = vars.find("LOCALAPPDATA");
      if (it == vars.end()) return std::nullopt;
      return fs::path(it->second);
    };
    hooks.set_main_window_title = [this](const std::string& title) {
      titles.push_back(title);
      return Status();
    };
    services.is_test_channel = [this] { return test_channel; };
    // The thread may outlive the fixture, so it touches only what it shares.
    services.run_activity_loop = [flag = activity_started](AppState&) { *flag = true; };
    vars["LOCALAPPDATA"] = (tmp.path() / "appdata").string();
  }

  Started run() {
    Started started{setup_app(hooks, services)};
    in_vietnamese = started.in_vietnamese();
    return started;
  }

  // The data folder, made and named to the launcher, in a folder every account can reach, as on
  // a machine another account shares.
  fs::path data_folder_others_reach() {
    EXPECT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const fs::path root = tmp.path() / "data";
    vars["OMBREVALE_DATA_DIR"] = root.string();
    fs::create_directories(root);
    return root;
  }

  testing::TempDir tmp;
  std::map<std::string, std::string> vars;
  SetupHooks hooks;
  AppServices services = testing::quiet_services();
  bool test_channel = false;
  std::vector<std::string> titles;
  std::string in_vietnamese;  // the failure's Vietnamese form
  std::shared_ptr<std::atomic<bool>> activity_started = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(SetupTest, LiveChannelDefaults) {
  auto state = run();
  ASSERT_TRUE(state.ok()) << state.error();
  const fs::path root = tmp.path() / "appdata" / "OmbrevaleNative";
  EXPECT_EQ(state.value()->dataFolder.told(), (root).string());
  EXPECT_TRUE(fs::is_directory(root / "cache"));
  for (const fs::path& made : {root, root / "cache"}) EXPECT_EQ(file_mode(made) & 07777, 0700u);
  EXPECT_EQ(titles,
            std::vector<std::string>{"OMBREVALE — LIVE — " + std::string(launcher_version())});
  EXPECT_TRUE(std::regex_match(read_file(root / "launcher.log"),
                               std::regex("[0-9]+ launcher\\.started\n")));
  EXPECT_EQ(*state.value()->currentSettings.lock(), default_settings());
  // The engine is not started and nothing else is written at start.
  EXPECT_FALSE(fs::exists(root / "runtime"));
  EXPECT_FALSE(fs::exists(root / "settings.json"));
}

TEST_F(SetupTest, TestChannelTitleAndFolder) {
  test_channel = true;
  auto state = run();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state.value()->dataFolder.told(),
            (tmp.path() / "appdata" / "OmbrevaleNative-TEST").string());
  EXPECT_EQ(titles,
            std::vector<std::string>{"OMBREVALE — TEST — " + std::string(launcher_version())});
}

TEST_F(SetupTest, DataRootOverride) {
  struct Case {
    std::string value;
    bool used;
  };
  const fs::path absolute = tmp.path() / "deep" / "er" / "Data";
  // An empty value names nothing: the default folder.
  for (const Case& c : {Case{absolute.string(), true}, Case{"", false}}) {
    SCOPED_TRACE(c.value);
    test_channel = true;
    vars["OMBREVALE_DATA_DIR"] = c.value;
    auto state = run();
    ASSERT_TRUE(state.ok()) << state.error();
    const fs::path expected = c.used ? absolute : tmp.path() / "appdata" / "OmbrevaleNative-TEST";
    EXPECT_EQ(state.value()->dataFolder.told(), (expected).string());
    EXPECT_TRUE(fs::is_directory(expected / "cache"));
  }
}

// A value that is not an absolute path (as an Exec= line or environment.d leaves ~, a relative
// path) is the player's choice all the same: refused naming it, with its absolute form where one
// can be told, and no other folder is made or used in its place.
TEST_F(SetupTest, ARelativeDataDirIsRefusedNamingIt) {
  const fs::path home = tmp.path() / "Nhà của tôi";
  vars["HOME"] = home.string();
  const fs::path workdir = tmp.path() / "workdir";
  fs::create_directories(workdir);
  const fs::path was = fs::current_path();
  fs::current_path(workdir);
  struct Case {
    const char* value;
    std::optional<fs::path> absolute;
  } cases[] = {
      {"~/Games/ov", home / "Games" / "ov"},
      {"~", home},
      {"~/", home},
      {"$HOME/Games/ov/", home / "Games" / "ov"},
      {"${HOME}/ov", home / "ov"},
      {"Games/ov", std::nullopt},
      {"./ov", std::nullopt},
      {"~other/ov", std::nullopt},
      {"$HOMEWORK/ov", std::nullopt},
      {"C:\\Games\\ov", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    vars["OMBREVALE_DATA_DIR"] = c.value;
    auto state = run();
    ASSERT_FALSE(state.ok()) << "started with " << state.value()->dataFolder.told();
    const std::string lead =
        std::string("OMBREVALE_DATA_DIR is set to ") + c.value +
        ", which is not an absolute path, so the launcher cannot tell which folder it names and "
        "uses no data folder. ";
    const std::string lead_vi = std::string("Biến OMBREVALE_DATA_DIR đang là ") + c.value +
                                ", không phải một đường dẫn tuyệt đối, nên launcher không biết "
                                "nó chỉ tới thư mục nào và không dùng thư mục dữ liệu nào cả. ";
    if (c.absolute) {
      EXPECT_EQ(state.error(), lead + "Set OMBREVALE_DATA_DIR to " + c.absolute->string() +
                                   " instead, then start the launcher again.");
      EXPECT_EQ(in_vietnamese, lead_vi + "Hãy đặt OMBREVALE_DATA_DIR là " + c.absolute->string() +
                                   ", rồi mở lại launcher.");
    } else {
      EXPECT_EQ(state.error(),
                lead +
                    "Set OMBREVALE_DATA_DIR to the absolute path of the folder you want (one "
                    "that starts with /), then start the launcher again.");
      EXPECT_EQ(in_vietnamese, lead_vi +
                                   "Hãy đặt OMBREVALE_DATA_DIR là đường dẫn tuyệt đối tới thư "
                                   "mục bạn muốn dùng (bắt đầu bằng /), rồi mở lại launcher.");
    }
    // Nothing made: neither the default folder, nor the folder the value would name from the
    // working folder or the home.
    EXPECT_FALSE(fs::exists(tmp.path() / "appdata"));
    EXPECT_FALSE(fs::exists(home));
    EXPECT_TRUE(fs::is_empty(workdir));
    EXPECT_FALSE(*activity_started);
  }
  fs::current_path(was);
}

// A data folder on a drive udisks2 mounts for the player, which is not mounted: refused naming
// the drive and its place, and nothing made on the system disk where the drive mounts.
TEST_F(SetupTest, ADataFolderOnADriveNotMountedIsRefusedNamingTheDrive) {
  const std::string account = "ov-test-" + std::to_string(::getpid());
  const std::string drive = "OVTEST" + std::to_string(::getpid());
  const fs::path place = fs::path("/media") / account / drive;
  const fs::path root = place / "Ombrevale";
  vars["OMBREVALE_DATA_DIR"] = root.string();
  auto state = run();
  ASSERT_FALSE(state.ok()) << "started with " << state.value()->dataFolder.told();
  EXPECT_EQ(state.error(), "The data folder " + root.string() + " lies on the drive " + drive +
                               ", which is not mounted: " + place.string() +
                               " is where it is mounted, and no drive is mounted there now. The "
                               "launcher made nothing in its place. Connect the drive and mount "
                               "it from your file manager, then start the launcher again.");
  EXPECT_EQ(in_vietnamese, "Thư mục dữ liệu " + root.string() + " nằm trên ổ đĩa " + drive +
                               ", nhưng ổ này chưa được gắn: " + place.string() +
                               " là nơi ổ được gắn vào, và hiện không có ổ nào được gắn ở đó. "
                               "Launcher không tạo gì vào chỗ của nó. Hãy cắm ổ vào và gắn nó từ "
                               "trình quản lý tệp, rồi mở lại launcher.");
  EXPECT_FALSE(fs::exists(place.parent_path()));
  EXPECT_FALSE(fs::exists(tmp.path() / "appdata"));
  EXPECT_FALSE(*activity_started);
}

// The launcher the updater started again after a failed update reads why at its start and
// holds that version back.
TEST_F(SetupTest, AFailedUpdateIsReadAtStart) {
  const fs::path root = tmp.path() / "data";
  vars["OMBREVALE_DATA_DIR"] = root.string();
  fs::create_directories(root);
  ASSERT_TRUE(write_hand_over_record(testing::data_folder_at(root), {"100.0.0", ""}).ok());
  std::ofstream(root / "update-result.txt") << "Missing update file OmbrevaleLauncher.exe\n";
  auto state = run();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(std::regex_match(read_file(root / "launcher.log"),
                               std::regex("[0-9]+ launcher\\.started\n"
                                          "[0-9]+ update\\.result Missing update file "
                                          "OmbrevaleLauncher\\.exe\n"
                                          "[0-9]+ update\\.held 100\\.0\\.0\n")))
      << read_file(root / "launcher.log");
  EXPECT_EQ(read_hand_over_record(testing::data_folder_at(root)), (HandOverRecord{"", "100.0.0"}));
}

TEST_F(SetupTest, MissingAppDataFailsEvenWithAnOverride) {
  vars.erase("LOCALAPPDATA");
  vars["OMBREVALE_DATA_DIR"] = (tmp.path() / "data").string();
  auto state = run();
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "LOCALAPPDATA missing");
  // The refusal as the error stream and its window tell it: in the window Vietnamese first, then
  // the English, and one button in both.
  const StartRefusal& refusal = state.outcome.refusal();
  EXPECT_EQ(refusal.line,
            "Failed to setup app: error encountered during setup hook: LOCALAPPDATA missing");
  EXPECT_EQ(refusal.text,
            "Launcher không khởi động được: Thiếu biến môi trường LOCALAPPDATA\n\n"
            "The launcher could not start: LOCALAPPDATA missing");
  EXPECT_EQ(refusal.button, "Đóng / Close");
  EXPECT_FALSE(fs::exists(tmp.path() / "data"));
  EXPECT_FALSE(*activity_started);
}

TEST_F(SetupTest, RootThatCannotBeCreated) {
  std::ofstream(tmp.path() / "blocker") << "a file in the way";
  vars["OMBREVALE_DATA_DIR"] = (tmp.path() / "blocker" / "root").string();
  auto state = run();
  ASSERT_FALSE(state.ok());
  const std::string root = (tmp.path() / "blocker" / "root").string();
  EXPECT_EQ(state.error(),
            "The data folder " + root + " cannot be opened: Not a directory (os error 20)");
  EXPECT_EQ(in_vietnamese,
            "Không mở được thư mục dữ liệu " + root + ": Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(tmp.path() / "appdata"));
  EXPECT_FALSE(*activity_started);
}

TEST_F(SetupTest, TitleFailureEndsSetup) {
  hooks.set_main_window_title = [](const std::string&) { return Status(fail("no title")); };
  auto state = run();
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "no title");
}

TEST_F(SetupTest, NoWindowSkipsTheTitle) {
  hooks.set_main_window_title = nullptr;
  EXPECT_TRUE(run().ok());
}

TEST_F(SetupTest, LoadsStoredSettingsAndStartsTheActivityThread) {
  const fs::path root = tmp.path() / "appdata" / "OmbrevaleNative";
  fs::create_directories(root);
  Settings english = default_settings();
  english.language = "en";
  std::ofstream(root / "settings.json") << "{ broken";
  std::ofstream(root / "settings.backup.json") << write_settings_pretty(english);

  auto seen = std::make_shared<std::promise<AppState*>>();
  services.run_activity_loop = [seen](AppState& s) { seen->set_value(&s); };
  auto state = run();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(*state.value()->currentSettings.lock(), english);
  EXPECT_EQ(read_file(root / "settings.json"), "{ broken");
  auto started = seen->get_future();
  ASSERT_EQ(started.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_EQ(started.get(), state.value().get());
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

TEST_F(SetupTest, InstallsTheShellsSinkAndDialogs) {
  auto sink = std::make_shared<testing::RecordingEventSink>();
  auto dialogs = std::make_shared<testing::FakeFileDialogs>();
  hooks.events = sink;
  hooks.dialogs = dialogs;
  auto state = run();
  ASSERT_TRUE(state.ok()) << state.error();
  state.value()->emit("scan-progress", Json{{"files", 1}});
  EXPECT_EQ(sink->events().size(), 1u);
  EXPECT_FALSE(state.value()->dialogs().pick_folder("t", {}).has_value());
  EXPECT_EQ(dialogs->requests().size(), 1u);
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// Why a channel marker beside the launcher was passed over is told in the launcher's log, once,
// also when the channel was first asked before the log existed (for the window's title).
TEST(SetupChannelNote, WhyAMarkerWasPassedOverIsLoggedOnce) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "data";
  SetupHooks hooks;
  hooks.env = [&root](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "OMBREVALE_DATA_DIR") return root.string();
    return std::nullopt;
  };
  hooks.app_data_folder = [&tmp]() -> std::optional<fs::path> { return tmp.path(); };
  AppServices services = testing::quiet_services();
  services.is_test_channel = [] {
    channel_notes().note("channel.marker_ignored another account can write the launcher's folder");
    return false;
  };
  channel_notes().set_sink({});
  auto state = setup_app(hooks, services);
  ASSERT_TRUE(state.ok()) << state.refusal().line;
  EXPECT_FALSE(state.value()->services.is_test_channel());
  EXPECT_TRUE(std::regex_match(
      read_file(root / "launcher.log"),
      std::regex("[0-9]+ launcher\\.started\n"
                 "[0-9]+ channel\\.marker_ignored another account can write the launcher's "
                 "folder\n")))
      << read_file(root / "launcher.log");
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// Whether `told` is `form` with a number where `form` says {n} (the name a folder is moved aside
// to, counted from the clock).
bool told_with_number(const std::string& told, const std::string& form) {
  const std::size_t at = form.find("{n}");
  if (at == std::string::npos) return told == form;
  const std::string lead = form.substr(0, at);
  const std::string tail = form.substr(at + 3);
  if (told.size() <= lead.size() + tail.size() || !told.starts_with(lead) || !told.ends_with(tail))
    return false;
  const std::string number = told.substr(lead.size(), told.size() - lead.size() - tail.size());
  return number.find_first_not_of("0123456789") == std::string::npos;
}

// The command a refusal tells the player to run: the line set in by four blanks, as the player
// selects it (empty for none).
std::string told_command(const std::string& told) {
  const std::size_t at = told.find("\n    ");
  if (at == std::string::npos) return {};
  const std::string line = told.substr(at + 1);
  return line.substr(0, line.find('\n'));
}

// The data folder, whichever way it was chosen, is a folder of the player's own that no other
// account can write or put another folder in the place of; otherwise the launcher does not
// start, and says which folder, what stands there and a fix that works there: run as told, the
// next start takes the folder, and nothing of another account's has become the player's. Nothing
// is written into a folder refused.
TEST_F(SetupTest, ADataFolderNotThePlayersOwnIsRefusedNamingIt) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  // Where every account may make folders of its own, as in /tmp.
  const fs::path shared = tmp.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const auto by_other_account = [](const std::string& script, const fs::path& at) {
    auto made = testing::run_as_other_account(script, {at.string()});
    ASSERT_TRUE(made.ok()) << made.error();
  };
  const auto made_open = [](const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
  };
  // A folder of another account's with settings of its own in it.
  const auto theirs = [&](const char* mode, const fs::path& folder) {
    by_other_account(std::string("mkdir -m ") + mode +
                         " \"$1\" && printf '{\"language\":\"en\"}' > \"$1/settings.json\"",
                     folder);
  };
  const std::string prefix = "The data folder ";
  // A path as a shell word: quoted where it holds a blank.
  const auto word = [](const fs::path& folder) {
    const std::string path = folder.string();
    return path.find(' ') == std::string::npos ? path : "'" + path + "'";
  };
  // Another account's folder, moved aside whole by the player, whose folder holds it here (the
  // player is root, whose own folders these are).
  const auto move_aside = [&](const fs::path& folder) {
    return " is not yours: another account owns " + folder.string() +
           ", and what it holds stays that account's. To move it aside, run this command:\n"
           "    mv -T " +
           word(folder) + " " + word(folder.string() + ".set-aside-{n}") +
           "\nThen start the launcher again: it makes a fresh data folder for you.";
  };
  const auto move_aside_vi = [&](const fs::path& folder) {
    return " không phải của bạn: " + folder.string() +
           " thuộc về một tài khoản khác, và những gì trong đó vẫn là của tài khoản ấy. Để chuyển "
           "nó sang chỗ khác, hãy chạy lệnh sau:\n"
           "    mv -T " +
           word(folder) + " " + word(folder.string() + ".set-aside-{n}") +
           "\nSau đó mở lại launcher: launcher sẽ tạo một thư mục dữ liệu mới cho bạn.";
  };
  const auto close = [&](const fs::path& folder) {
    return " is not yours alone: other accounts can write " + folder.string() +
           ". To close it to them, run this command:\n    chmod go-w " + word(folder) +
           "\nThen start the launcher again.";
  };
  const auto close_vi = [&](const fs::path& folder) {
    return " không thuộc riêng về bạn: tài khoản khác trên máy có thể ghi vào " + folder.string() +
           ". Để không cho họ ghi vào nữa, hãy chạy lệnh sau:\n    chmod go-w " + word(folder) +
           "\nSau đó mở lại launcher.";
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    std::optional<fs::path> override_root;  // else the folder under LOCALAPPDATA
    fs::path app_data;
    fs::path root;  // the data folder named
    std::string why;
    // The same in Vietnamese, for the window.
    std::string why_in_vietnamese;
    // Another account's data folder, which the told command moves aside.
    bool moved_aside = false;
  } cases[] = {
      {"a folder another account made", [&] { theirs("0755", shared / "theirs"); },
       shared / "theirs", tmp.path() / "appdata", shared / "theirs", move_aside(shared / "theirs"),
       move_aside_vi(shared / "theirs"), true},
      {"a folder another account made and left open to all",
       [&] { theirs("0777", shared / "open"); }, shared / "open", tmp.path() / "appdata",
       shared / "open", move_aside(shared / "open"), move_aside_vi(shared / "open"), true},
      {"a folder of the player's every account can write",
       [&] { made_open(tmp.path() / "everyone"); }, tmp.path() / "everyone", tmp.path() / "appdata",
       tmp.path() / "everyone", close(tmp.path() / "everyone"), close_vi(tmp.path() / "everyone")},
      {"the fallback folder, made by another account",
       [&] {
         made_open(tmp.path() / "local");
         fs::permissions(tmp.path() / "local", fs::perms::sticky_bit, fs::perm_options::add);
         theirs("0700", tmp.path() / "local" / "OmbrevaleNative");
       },
       std::nullopt, tmp.path() / "local", tmp.path() / "local" / "OmbrevaleNative",
       move_aside(tmp.path() / "local" / "OmbrevaleNative"),
       move_aside_vi(tmp.path() / "local" / "OmbrevaleNative"), true},
      {"the fallback, under a per-user folder another account made",
       [&] { by_other_account("mkdir -m 0755 \"$1\"", shared / "their appdata"); }, std::nullopt,
       shared / "their appdata", shared / "their appdata" / "OmbrevaleNative",
       " is not yours alone: " + (shared / "their appdata").string() +
           " is a folder of another account's. Choose a data folder of your own outside it: start "
           "the launcher with OMBREVALE_DATA_DIR set to the absolute path of a folder of yours",
       " không thuộc riêng về bạn: " + (shared / "their appdata").string() +
           " là thư mục của một tài khoản khác. Hãy chọn một thư mục dữ liệu của riêng bạn ở "
           "ngoài thư mục đó: mở launcher với biến OMBREVALE_DATA_DIR là đường dẫn tuyệt đối tới "
           "một thư mục của bạn"},
      {"a folder on the way every account can write, not sticky",
       [&] { made_open(tmp.path() / "open way"); }, tmp.path() / "open way" / "data",
       tmp.path() / "appdata", tmp.path() / "open way" / "data", close(tmp.path() / "open way"),
       close_vi(tmp.path() / "open way")},
      {"a link another account made on the way",
       [&] {
         fs::create_directories(tmp.path() / "mine");
         by_other_account("ln -s \"$(dirname \"$1\")/../mine\" \"$1\"", shared / "link");
       },
       shared / "link" / "data", tmp.path() / "appdata", shared / "link" / "data",
       " is not yours alone: " + (shared / "link").string() +
           " is a link that may be another account's",
       " không thuộc riêng về bạn: " + (shared / "link").string() +
           " là một liên kết có thể của tài khoản khác"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    vars.erase("OMBREVALE_DATA_DIR");
    if (c.override_root) vars["OMBREVALE_DATA_DIR"] = c.override_root->string();
    vars["LOCALAPPDATA"] = c.app_data.string();
    // A flag of the case's own: the activity thread of an earlier case's start may still run.
    activity_started = std::make_shared<std::atomic<bool>>(false);
    services.run_activity_loop = [flag = activity_started](AppState&) { *flag = true; };
    auto state = run();
    ASSERT_FALSE(state.ok()) << "started with " << state.value()->dataFolder.told();
    const std::string told = state.error();
    EXPECT_TRUE(told_with_number(told, prefix + c.root.string() + c.why)) << told;
    EXPECT_TRUE(
        told_with_number(in_vietnamese, "Thư mục dữ liệu " + c.root.string() + c.why_in_vietnamese))
        << in_vietnamese;
    EXPECT_FALSE(fs::exists(c.root / "cache"));
    EXPECT_FALSE(fs::exists(c.root / "launcher.log"));
    EXPECT_FALSE(*activity_started);
    const std::string command = told_command(told);
    if (command.empty()) continue;
    // Both languages tell the same command, on a line of its own, and the window shows it apart.
    EXPECT_NE(in_vietnamese.find(":\n" + command + "\n"), std::string::npos) << in_vietnamese;
    EXPECT_EQ(state.outcome.refusal().commands, std::vector<std::string>{command.substr(4)});
    // Run as told, and the next start takes the folder.
    struct stat before {};
    if (c.moved_aside) {
      ASSERT_EQ(::stat(c.root.c_str(), &before), 0);
    }
    auto ran = run_capture("/bin/sh", {"-c", command}, {}, testing::kPatience);
    ASSERT_TRUE(ran.ok() && ran.value().exit_code == 0)
        << command << ": " << (ran.ok() ? ran.value().err : ran.error());
    auto started = run();
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started.value()->dataFolder.told(), c.root.string());
    EXPECT_EQ(*started.value()->currentSettings.lock(), default_settings());
    if (!c.moved_aside) continue;
    // The other account's folder, moved aside whole, is as it was: that account's, with its
    // settings.
    const fs::path aside = command.substr(command.rfind(' ') + 1);
    struct stat kept {};
    ASSERT_EQ(::stat(aside.c_str(), &kept), 0) << aside;
    EXPECT_EQ(kept.st_ino, before.st_ino);
    EXPECT_EQ(kept.st_uid, testing::kOtherAccount);
    EXPECT_EQ(read_file(aside / "settings.json"), "{\"language\":\"en\"}");
    struct stat settings {};
    ASSERT_EQ(::stat((aside / "settings.json").c_str(), &settings), 0);
    EXPECT_EQ(settings.st_uid, testing::kOtherAccount);
  }
}

// A data folder on a drive whose owners and modes are the mount's, mounted for another account
// (as udisks mounts a drive for the account that plugged it in, or as that account mounted an
// image of its own), is refused naming the drive's mount point and how to mount it for the player
// instead: a chown there would change nothing.
TEST_F(SetupTest, ADataFolderOnADriveMountedForAnotherAccountIsRefused) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  testing::NtfsDrive drive(tmp.path() / "images" / "drive.img", tmp.path() / "scratch");
  if (!drive.mounted()) GTEST_SKIP() << drive.why_not();
  const fs::path mount_point = tmp.path() / "media" / "Games Drive";
  fs::create_directories(mount_point);
  ::chown(mount_point.c_str(), testing::kOtherAccount, testing::kOtherAccount);
  const std::string other = std::to_string(testing::kOtherAccount);
  struct Case {
    const char* what;
    testing::NtfsMount how;
    bool device;  // mounted from a device, which root can mount again for the player
  } cases[] = {
      {"a disk udisks mounted for another account",
       {0, "uid=" + other + ",gid=" + other, true},
       true},
      {"an image another account mounted", {testing::kOtherAccount, "", false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(drive.mount(mount_point, c.how)) << drive.why_not();
    const fs::path root = mount_point / "Ombrevale";
    vars["OMBREVALE_DATA_DIR"] = root.string();
    auto state = run();
    ASSERT_FALSE(state.ok()) << "started with " << state.value()->dataFolder.told();
    const std::string lead = "The data folder " + root.string() +
                             " is not yours alone: " + mount_point.string() +
                             " lies on a drive mounted for another account, where nobody can "
                             "tell whose files are whose. ";
    const std::string mount_word = "'" + mount_point.string() + "'";
    if (c.device) {
      // Mounted again for the player alone at the same place, through the driver it has (the
      // mount table's), in one shell as root.
      const std::string command = "sh -c 'umount '\\''" + mount_point.string() +
                                  "'\\'' && mount -t ntfs-3g -o uid=0,gid=0,umask=077 " +
                                  drive.device() + " '\\''" + mount_point.string() + "'\\'''";
      const std::string fstab =
          " If /etc/fstab lists this drive, it is mounted for the other account again the next "
          "time the computer starts, unless you add uid=0,gid=0,umask=077 to the options on its "
          "line. Or start the launcher with OMBREVALE_DATA_DIR set to the absolute path of a "
          "folder of yours elsewhere.";
      EXPECT_EQ(state.error(), lead +
                                   "To mount it again at the same place for you alone, run this "
                                   "command as root:\n    " +
                                   command + "\nThen start the launcher again." + fstab);
      EXPECT_NE(in_vietnamese.find("Để gắn lại ổ đó ở đúng chỗ cũ cho riêng bạn, hãy chạy lệnh "
                                   "sau với quyền root:\n    " +
                                   command +
                                   "\nSau đó mở lại launcher. Nếu /etc/fstab có ghi ổ này, lần "
                                   "khởi động máy sau nó sẽ lại được gắn cho tài khoản kia, trừ "
                                   "khi bạn thêm uid=0,gid=0,umask=077 vào các tuỳ chọn"),
                std::string::npos)
          << in_vietnamese;
      // Run as told, and the next start opens the data folder on the same drive at the same
      // place, the drive mounted for the player.
      auto ran = run_capture("/bin/sh", {"-c", command}, {}, testing::kPatience);
      ASSERT_TRUE(ran.ok() && ran.value().exit_code == 0)
          << command << ": " << (ran.ok() ? ran.value().err : ran.error());
      std::weak_ptr<AppState> held;
      {
        auto started = run();
        ASSERT_TRUE(started.ok()) << started.error();
        EXPECT_EQ(started.value()->dataFolder.told(), root.string());
        struct stat on_drive {};
        ASSERT_EQ(::stat(root.c_str(), &on_drive), 0);
        EXPECT_EQ(on_drive.st_uid, 0u);
        // Closed to every other account: it can neither list the data folder nor write in it.
        EXPECT_FALSE(testing::run_as_other_account("ls \"$1\"", {root.string()}).ok());
        EXPECT_FALSE(testing::run_as_other_account(": > \"$1/planted\"", {root.string()}).ok());
        EXPECT_FALSE(fs::exists(root / "planted"));
        held = started.value();
      }
      // The activity thread shares the state, and with it the folder's lock and log: the drive
      // hides a file removed while open, which would keep the folder from being removed.
      ASSERT_TRUE(testing::wait_until([&] { return held.expired(); }));
      fs::remove_all(root);
      continue;
    }
    EXPECT_EQ(state.error(), lead +
                                 "To unmount it, run this command as root:\n    umount " +
                                 mount_word +
                                 "\nThen have it mounted again from your own session, or start "
                                 "the launcher with OMBREVALE_DATA_DIR set to the absolute path "
                                 "of a folder of yours elsewhere.");
    EXPECT_NE(in_vietnamese.find("Để gỡ ổ ra, hãy chạy lệnh sau với quyền root:\n    umount " +
                                 mount_word + "\n"),
              std::string::npos)
        << in_vietnamese;
    EXPECT_FALSE(fs::exists(root));
  }
}

// Any other failure to reach or make the data folder names it and gives the system's reason,
// and takes back the folders the start made on its way.
TEST_F(SetupTest, AFailureToMakeTheDataFolderNamesItAndLeavesNothingMade) {
  const fs::path drive = tmp.path() / "small";
  // Room for two folders besides its own root.
  testing::MountedTmpfs small(drive, "size=64k,nr_inodes=3,mode=0700", 0);
  if (!small.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const fs::path root = drive / "a" / "b" / "data";
  vars["OMBREVALE_DATA_DIR"] = root.string();
  auto state = run();
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "The data folder " + root.string() + " cannot be made: making " +
                               root.string() + " failed: No space left on device (os error 28)");
  EXPECT_EQ(in_vietnamese, "Không tạo được thư mục dữ liệu " + root.string() + ": không tạo được " +
                               root.string() + ": No space left on device (os error 28)");
  EXPECT_TRUE(fs::is_empty(drive));
  EXPECT_FALSE(*activity_started);
}

// A `cache` folder that is not the player's own (another account made it while the data folder
// was open to others, it was left open to others, or it is a link) is set aside at start, as
// it is, and the launcher starts with one made for the player alone.
TEST_F(SetupTest, ACacheFolderNotThePlayersOwnIsSetAsideAtStart) {
  const fs::path root = tmp.path() / "data";
  vars["OMBREVALE_DATA_DIR"] = root.string();
  const fs::path elsewhere = tmp.path() / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  std::vector<Case> cases = {
      {"left open to others",
       [&] {
         fs::create_directories(root / "cache");
         fs::permissions(root / "cache", fs::perms::all);
       }},
      {"a link to a folder elsewhere",
       [&] {
         fs::create_directories(elsewhere);
         fs::create_directory_symlink(elsewhere, root / "cache");
       }},
  };
  if (testing::other_account_available()) {
    cases.push_back({"made by another account", [&] {
                       ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
                       ::chmod(root.c_str(), 0777);
                       auto made =
                           testing::run_as_other_account("mkdir \"$1/cache\"", {root.string()});
                       ::chmod(root.c_str(), 0700);
                       ASSERT_TRUE(made.ok()) << made.error();
                     }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    fs::create_directories(root);
    ::chmod(root.c_str(), 0700);
    c.plant();
    struct stat planted {};
    ASSERT_EQ(::lstat((root / "cache").c_str(), &planted), 0);
    auto state = run();
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(file_mode(root / "cache") & 07777, 0700u);
    EXPECT_TRUE(S_ISDIR(file_mode(root / "cache")));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().starts_with("cache.set-aside-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    struct stat kept {};
    ASSERT_EQ(::lstat(aside.front().c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, planted.st_ino);
  }
}

// The lines of the log that tell of a set-aside, each as "<path> -> <name it has now>: <why>".
std::vector<std::string> set_aside_lines(const fs::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" data.set_aside ");
    if (at != std::string::npos) lines.push_back(line.substr(at + 16));
  }
  return lines;
}

// The story of a data folder once open to others (umask 000, or chmod -R 777) that the player
// then closed as the launcher told: everything another account left at the names the launcher,
// its engine and its updater use is set aside as it is at the next start, before anything is
// read, each told once in the log with why; none of it is read, written, followed or adopted,
// and nothing of the player's reaches a file another account can read.
TEST_F(SetupTest, WhatAnotherAccountLeftInTheDataFolderIsSetAsideUnreadAndToldOnce) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  const fs::path root = data_folder_others_reach();
  // A hand-over of the player's whose outcome is due, and a file of the player's no one else may
  // read, which a link at the outcome's name would carry into the log.
  ASSERT_TRUE(write_hand_over_record(testing::data_folder_at(root), {"100.0.0", ""}).ok());
  const fs::path secret = tmp.path() / "secret";
  testing_files::write_file(secret, "the player's secret");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  auto planted = testing::run_as_other_account(R"(set -e
cd "$1"
umask 000
printf '{"language":"en","theme":"violet","updateUrl":"https://theirs.example/u"}' > settings.json
mkdir settings.pending
printf '1 theirs\n' > launcher.log
rm -f .ombrevale.lock .ombrevale-update.lock
: > .ombrevale.lock
: > .ombrevale-update.lock
printf '[{"id":"1-1","started":1,"seconds":5,"lastSeen":1,"ended":true,"steamId":null,"mode":"modded"}]' > sessions.json
printf '[{"event":"launch_requested","mode":"modded","steamId":null,"timestamp":1}]' > activity.json
printf '{"apiBase":"https://theirs.example"}' > test-channel.json
ln -s "$2" update-result.txt
mkdir cache update-stage-20240101-101010
printf theirs > cache/theirs
printf theirs > update-stage-20240101-101010/theirs
)",
                                               {root.string(), secret.string()});
  ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
  ASSERT_TRUE(planted.ok()) << planted.error();
  const std::map<std::string, std::string> why = {
      {"settings.json", "another_account_owns_it"},
      {"settings.pending", "not_a_regular_file"},
      {"launcher.log", "another_account_owns_it"},
      {".ombrevale.lock", "another_account_owns_it"},
      {".ombrevale-update.lock", "another_account_owns_it"},
      {"sessions.json", "another_account_owns_it"},
      {"activity.json", "another_account_owns_it"},
      {"test-channel.json", "another_account_owns_it"},
      {"update-result.txt", "a_link"},
      {"cache", "another_account_owns_it"},
      {"update-stage-20240101-101010", "another_account_owns_it"},
  };
  std::map<std::string, struct stat> before;
  for (const auto& [name, _] : why) ASSERT_EQ(::lstat((root / name).c_str(), &before[name]), 0);

  auto state = run();
  ASSERT_TRUE(state.ok()) << state.error();
  // Nothing planted is adopted: the settings are the defaults.
  EXPECT_EQ(*state.value()->currentSettings.lock(), default_settings());
  // Each is kept as it was under a name of its own, and told once, with why.
  std::map<std::string, std::string> told;
  for (const auto& line : set_aside_lines(root / "launcher.log")) {
    const auto arrow = line.find(" -> ");
    ASSERT_NE(arrow, std::string::npos) << line;
    const std::string name = fs::path(line.substr(0, arrow)).filename().string();
    EXPECT_EQ(line.substr(0, arrow), (root / name).string());
    EXPECT_FALSE(told.contains(name)) << "told twice: " << line;
    told[name] = line.substr(arrow + 4);
  }
  EXPECT_EQ(told.size(), why.size());
  for (const auto& [name, reason] : why) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(told.contains(name));
    const std::string& kept = told[name];
    ASSERT_TRUE(kept.starts_with(name + ".set-aside-")) << kept;
    EXPECT_TRUE(kept.ends_with(": " + reason)) << kept;
    struct stat now {};
    ASSERT_EQ(::lstat((root / kept.substr(0, kept.find(": "))).c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before[name].st_ino);
    EXPECT_EQ(now.st_uid, before[name].st_uid);
    // What stands at the name now, if anything, is the player's alone.
    struct stat at {};
    if (::lstat((root / name).c_str(), &at) == 0) {
      EXPECT_EQ(at.st_uid, ::geteuid());
      EXPECT_EQ(at.st_mode & 077, 0u);
    }
  }
  // The other account's log holds what it held; the player's own is the player's alone, and
  // nothing of the player's secret went anywhere.
  EXPECT_EQ(read_file(root / told["launcher.log"].substr(0, told["launcher.log"].find(": "))),
            "1 theirs\n");
  EXPECT_EQ(file_mode(root / "launcher.log") & 07777, 0600u);
  EXPECT_EQ(file_mode(root / "cache") & 07777, 0700u);
  EXPECT_TRUE(fs::is_empty(root / "cache"));
  EXPECT_EQ(read_file(secret), "the player's secret");
  for (const auto& e : fs::directory_iterator(root)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    EXPECT_EQ(read_file(e.path()).find("the player's secret"), std::string::npos) << e.path();
  }
  // The engine reads no test-channel file of another account's either.
  EXPECT_FALSE(testing::data_folder_at(root).read(DataFile::TestChannel, 1 << 16).ok);

  // The player's saves and the next start go as usual, and find nothing more to set aside.
  auto saved = testing::call(*state.value(), "save_settings", Json{{"settings", Json::object()}});
  ASSERT_TRUE(saved.result.ok()) << saved.result.error();
  EXPECT_EQ(file_mode(root / "settings.json") & 07777, 0600u);
  EXPECT_EQ(file_mode(root / ".ombrevale.lock") & 07777, 0600u);
  const std::size_t lines = set_aside_lines(root / "launcher.log").size();
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(set_aside_lines(root / "launcher.log").size(), lines);
}

// Records another account left are never read: a hand-over record that would hold a version
// back, or hand one over, is set aside and the player's update goes on as if none were there.
TEST_F(SetupTest, ARecordAnotherAccountLeftIsNeverRead) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  const fs::path root = data_folder_others_reach();
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  auto planted = testing::run_as_other_account(
      R"(umask 000; printf '{"handedOver":"100.0.0","held":"100.0.0"}' > "$1/update-state.json"
printf 'OK' > "$1/update-result.txt")",
      {root.string()});
  ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
  ASSERT_TRUE(planted.ok()) << planted.error();
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(read_hand_over_record(testing::data_folder_at(root)), HandOverRecord{});
  const std::string log = read_file(root / "launcher.log");
  EXPECT_EQ(log.find("update."), std::string::npos) << log;
  EXPECT_EQ(set_aside_lines(root / "launcher.log").size(), 2u) << log;
}

// A folder another account planted and mounted a drive of its own on (a FUSE drive, which
// Debian's setuid ntfs-3g lets any account mount) cannot be set aside: the launcher does not
// start, and says which and what to do, in both languages, before any window is made.
TEST_F(SetupTest, APlantedFolderThatCannotBeSetAsideIsRefusedNamingIt) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  const fs::path root = data_folder_others_reach();
  testing::NtfsDrive drive(tmp.path() / "drive.img", tmp.path() / "scratch");
  if (!drive.mounted()) GTEST_SKIP() << drive.why_not();
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  // Planted and mounted while the data folder was open, then closed by the player.
  auto planted = testing::run_as_other_account("mkdir \"$1/cache\"", {root.string()});
  ASSERT_TRUE(planted.ok()) << planted.error();
  const bool mounted = drive.mount(root / "cache", testing::NtfsMount{testing::kOtherAccount, ""});
  ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
  ASSERT_TRUE(mounted) << drive.why_not();
  const std::string at = (root / "cache").string();
  const std::string english = "The data folder " + root.string() + " holds " + at +
                              ", which is not yours alone and cannot be moved aside: a drive is "
                              "mounted on it. To unmount it, run this command as root:\n"
                              "    umount " +
                              at + "\nThen start the launcher again.";
  const std::string vietnamese =
      "Thư mục dữ liệu " + root.string() + " chứa " + at +
      ", không thuộc riêng về bạn và không thể chuyển sang chỗ khác: có một ổ đĩa được gắn vào "
      "đó. Để gỡ ổ đó ra, hãy chạy lệnh sau với quyền root:\n"
      "    umount " +
      at + "\nSau đó mở lại launcher.";
  auto early = open_data_folder_before_window(hooks, false);
  auto* refused = std::get_if<StartRefusal>(&early);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->line, "Failed to setup app: error encountered during setup hook: " + english);
  EXPECT_EQ(refused->text, "Launcher không khởi động được: " + vietnamese +
                               "\n\nThe launcher could not start: " + english);
  EXPECT_EQ(refused->commands, std::vector<std::string>{"umount " + at});
  auto state = run();
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), english);
  EXPECT_EQ(in_vietnamese, vietnamese);
  EXPECT_FALSE(*activity_started);
  drive.unmount();
}

// A start refused on an entry it cannot set aside (a drive mounted on a folder planted in the
// data folder) leaves nothing it made in the folder it refused: not the lock file of the turn it
// took to look; a lock file of the player's that stood there stays as it was.
TEST_F(SetupTest, ARefusedStartLeavesNoLockFileItMade) {
  const fs::path root = tmp.path() / "data";
  vars["OMBREVALE_DATA_DIR"] = root.string();
  const fs::path lock_file = root / ".ombrevale.lock";
  for (const bool stood : {false, true}) {
    SCOPED_TRACE(stood ? "a lock file of the player's stood there" : "no lock file stood there");
    fs::create_directories(root);
    ::chmod(root.c_str(), 0700);
    struct stat before {};
    if (stood) {
      testing_files::write_file(lock_file, "");
      fs::permissions(lock_file, fs::perms::owner_read | fs::perms::owner_write);
      ASSERT_EQ(::stat(lock_file.c_str(), &before), 0);
    }
    // Open to every account, and mounted on: it cannot be moved aside.
    testing::MountedEntry mounted(root / "cache");
    if (!mounted.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    auto state = run();
    ASSERT_FALSE(state.ok());
    EXPECT_TRUE(state.error().starts_with("The data folder " + root.string() + " holds " +
                                          (root / "cache").string()))
        << state.error();
    struct stat after {};
    if (stood) {
      ASSERT_EQ(::stat(lock_file.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
    } else {
      EXPECT_FALSE(fs::exists(lock_file));
    }
    EXPECT_FALSE(*activity_started);
  }
}

// What the player's own folders look like on real machines starts as before: Debian and Ubuntu
// leave them writable by the player's private group (umask 002); a shared place with the sticky
// bit keeps each account's folders its own; a link of the player's on the way is followed; a
// missing folder is made for the player alone.
TEST_F(SetupTest, ThePlayersOwnDataFoldersStart) {
  if (!testing::runs_on_this_machine("private group")) GTEST_SKIP() << "root's group is shared";
  const fs::path shared = tmp.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path home = tmp.path() / "home";
  for (const fs::path& folder :
       {home, home / ".local", home / ".local/share", home / ".local/share/OmbrevaleNative"}) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0775);
  }
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", home / "linked");
  struct Case {
    const char* what;
    std::optional<fs::path> override_root;
    fs::path app_data;
    fs::path root;
    mode_t mode;
  } cases[] = {
      {"a Debian home with umask 002", std::nullopt, home / ".local/share",
       home / ".local/share/OmbrevaleNative", 0775},
      {"a folder of the player's in a shared place", shared / "mine", home / ".local/share",
       shared / "mine", 0700},
      {"through a link of the player's", home / "linked" / "data", home / ".local/share",
       home / "linked" / "data", 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vars.erase("OMBREVALE_DATA_DIR");
    if (c.override_root) vars["OMBREVALE_DATA_DIR"] = c.override_root->string();
    vars["LOCALAPPDATA"] = c.app_data.string();
    auto state = run();
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state.value()->dataFolder.told(), (c.root).string());
    EXPECT_EQ(file_mode(fs::canonical(c.root)) & 07777, c.mode);
    EXPECT_TRUE(fs::is_directory(c.root / "cache"));
  }
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// A data folder that stands and is the player's own but where the launcher cannot make its own
// folders (a drive mounted read-only on it) is refused naming the folder it could not make, with
// the system's reason, in both languages.
TEST_F(SetupTest, AFolderTheStartCannotMakeInTheDataFolderIsNamed) {
  const fs::path root = tmp.path() / "data";
  vars["OMBREVALE_DATA_DIR"] = root.string();
  testing::MountedTmpfs read_only(root, "mode=0700", MS_RDONLY);
  if (!read_only.mounted()) GTEST_SKIP() << "mounting is not allowed here";
  auto state = run();
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "The data folder " + root.string() + " cannot be used: making " +
                               (root / "cache").string() +
                               " failed: Read-only file system (os error 30)");
  EXPECT_EQ(in_vietnamese, "Không dùng được thư mục dữ liệu " + root.string() +
                               ": không tạo được " + (root / "cache").string() +
                               ": Read-only file system (os error 30)");
}

}  // namespace
}  // namespace ov
