// The real engine against the fake service, through the launcher's bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "core/folder_lock.h"
#include "core/http/http.h"
#include "core/json/json.h"
#include "core/launcher_version.h"
#include "core/sha256.h"
#include "core/spawn.h"
#include "fakes/fake_service.h"
#include "fakes/platform/crash_child.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/fake_platform.h"
#include "fakes/platform/private_keyring.h"
#include "fakes/platform/special_files.h"
#include "fakes/platform/temp_files.h"
#include "fakes/proc_files.h"
#include "fakes/waits.h"
#include "game/game_status.h"
#include "network/server_status.h"
#include "runtime/engine_bridge.h"
#include "runtime/engine_image.h"
#include "steam_home/steam_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::Json;

namespace {

using ov::testing_files::file_mode;
using ov::testing_files::read_file;

using ov::testing::list_proc_folder;
using ov::testing::process_ended;
using ov::testing::read_proc_file;

// A figure of /proc/<pid>/status ("VmHWM", "voluntary_ctxt_switches"), summed over its threads
// when per_thread is set.
uint64_t status_figure(pid_t pid, const std::string& key, bool per_thread = false) {
  std::vector<std::string> files;
  if (per_thread) {
    // A thread that ends while it is read counts no more.
    for (const auto& t : list_proc_folder(pid, "task").value_or(std::vector<std::string>{}))
      files.push_back("task/" + t + "/status");
  } else {
    files.push_back("status");
  }
  uint64_t sum = 0;
  for (const auto& f : files) {
    std::istringstream in(read_proc_file(pid, f).value_or(""));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(key + ":", 0) == 0) sum += std::stoull(line.substr(key.size() + 1));
    }
  }
  return sum;
}

// Every thread of the process is asleep (state S in its stat): none runs or waits to run.
bool all_threads_sleep(pid_t pid) {
  int threads = 0;
  for (const auto& t : list_proc_folder(pid, "task").value_or(std::vector<std::string>{})) {
    const std::string stat = read_proc_file(pid, "task/" + t + "/stat").value_or("");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.substr(close + 2, 1) != "S") return false;
    ++threads;
  }
  return threads > 0;
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every file under `folder` whose bytes hold `text`.
std::vector<fs::path> files_holding(const fs::path& folder, const std::string& text) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file() && read_file(e.path()).find(text) != std::string::npos)
      found.push_back(e.path());
  }
  return found;
}

class EngineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ov-engine-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(data());
    fs::create_directories(game());
    ASSERT_TRUE(service_.start());
    write_text(data() / "test-channel.json",
               Json{{"apiBase", service_.base_url()}, {"openBrowser", false}}.dump());
    setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    // The engine started here keeps a sign-in in its file, whatever this desktop runs.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = bus;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ctx_ = ov::default_bridge_context(ov::testing::data_folder_at(data()));
    ASSERT_GT(ov::carried_engine_image().size(), 0u);
    ctx_.exe_path = [this]() -> ov::Result<fs::path> {
      return root_ / "bin" / "OmbrevaleLauncher.exe";
    };
    ctx_.test_channel = [] { return true; };
    ctx_.emit_progress = [this](const Json& v) {
      events_.push_back(v);
      const std::string message = v.is_object() ? v.value("message", "") : "";
      for (const auto& [path, shown] : held_until_shown_)
        if (message == shown) service_.hold_path(path, false);
    };
  }
  void TearDown() override {
    stop_engine();
    unsetenv("LOCALAPPDATA");
    if (saved_bus_) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
    service_.stop();
    fs::remove_all(root_);
  }
  // Ends the engine with SIGKILL, as a crash or a killed process would.
  void kill_engine() {
    auto slot = slot_.lock();
    ASSERT_TRUE(slot->has_value());
    pid_t pid = (*slot)->pid;
    EXPECT_TRUE(ov::testing::kill_and_reap(pid));
    (*slot)->pid = -1;  // reaped above
    slot->reset();
  }
  // Asks the engine to end and waits until it has: the next call starts one afresh, never
  // beside the one still ending.
  void stop_engine() {
    auto slot = slot_.lock();
    if (!*slot) return;
    pid_t pid = (*slot)->pid;
    slot->reset();  // writes "stop"
    EXPECT_TRUE(ov::testing::wait_until([pid] { return !ov::test_child(pid).running; }))
        << "the engine " << pid << " still ran after its stop file";
  }
  // The service holds its answers on `path` (after the first `let_through`) until the launcher
  // has passed on the progress `message` that comes before that request: the launcher sees it
  // however busy the machine is.
  void hold_until_shown(const std::string& path, const std::string& message, int let_through = 0) {
    service_.hold_path(path, true, let_through);
    held_until_shown_.emplace_back(path, message);
  }
  fs::path data() const { return root_ / "data"; }
  fs::path game() const { return root_ / "game"; }
  fs::path bridge() const { return data() / ("bridge-" + std::to_string(::getpid())); }
  // Asks the engine to end through its bridge folder, as the launcher's exit does.
  void request_stop() {
    auto folder = ov::testing::data_folder_at(data()).bridge_folder(::getpid());
    ASSERT_TRUE(folder.ok()) << folder.error();
    ov::request_engine_stop(folder.value());
  }
  fs::path launches() const { return root_ / "local" / "OmbrevaleLauncher-TEST" / "launches"; }
  pid_t engine_pid() {
    auto slot = slot_.lock();
    return *slot ? (*slot)->pid : -1;
  }
  ov::JsonResult call(const std::string& op, Json args = Json::object()) {
    return ov::call_engine(slot_, ctx_, op, std::move(args));
  }
  // What a call to the running engine takes on this machine now: the median of a few.
  std::chrono::nanoseconds median_round_trip() {
    std::vector<std::chrono::nanoseconds> took;
    for (int i = 0; i < 5; ++i) {
      const auto started = std::chrono::steady_clock::now();
      EXPECT_TRUE(call("info").ok());
      took.push_back(std::chrono::steady_clock::now() - started);
    }
    std::sort(took.begin(), took.end());
    return took[took.size() / 2];
  }

  // Signs in through the service, as the player completing the browser page would.
  void sign_in(const std::string& id, const std::string& name) {
    ASSERT_TRUE(call("steam_login").ok());
    service_.complete_steam_login(id, name);
    auto linked = call("steam_status", Json{{"force", false}});
    ASSERT_TRUE(linked.ok()) << linked.error();
    ASSERT_EQ(linked.value()["linked"], true);
  }
  // A steam_status that asks the service about the kept token.
  Json forced_status() {
    auto status = call("steam_status", Json{{"force", true}});
    EXPECT_TRUE(status.ok()) << status.error();
    return status.ok() ? status.value() : Json();
  }
  // The run of the engine ends (stopped, then killed); each new one still knows the player
  // signed in by sign_in("76561198000000001", "Raptor").
  void expect_signed_in_after_restarts() {
    const Json linked{
        {"id", "76561198000000001"}, {"linked", true}, {"name", "Raptor"}, {"pending", false}};
    struct Restart {
      const char* name;
      std::function<void()> end;
    };
    for (const Restart& r : {Restart{"stopped", [this] { stop_engine(); }},
                             Restart{"killed", [this] { kill_engine(); }}}) {
      SCOPED_TRACE(r.name);
      r.end();
      EXPECT_EQ(forced_status(), linked);
    }
  }
  // The settings the launcher keeps in the data root, naming the player's game folder.
  void choose_game_folder(const fs::path& folder) {
    write_text(data() / "settings.json", Json{{"gamePath", folder.string()}}.dump(2));
  }

  fs::path root_;
  std::optional<std::string> saved_bus_;
  ov::fakes::FakeService service_;
  ov::BridgeContext ctx_;
  ov::EngineSlot slot_{ov::LockRank::Engine};
  std::vector<Json> events_;
  std::vector<std::pair<std::string, std::string>> held_until_shown_;
};

TEST_F(EngineServiceTest, ServerStatusNewsAndFeeds) {
  // By default the service publishes the launcher's own version: nothing newer.
  auto current = call("update");
  ASSERT_TRUE(current.ok()) << current.error();
  EXPECT_EQ(current.value()["version"], ov::launcher_version());
  service_.publish_launcher("100.0.0");

  Json status =
      ov::probe_servers_with([this](const std::string& op, Json args) { return call(op, args); });
  EXPECT_EQ(status["api"]["status"], "reachable");
  EXPECT_EQ(status["launcher"]["status"], "reachable");
  EXPECT_EQ(status["vanilla"]["status"], "reachable");
  EXPECT_EQ(status["vanilla"]["online"], 12);
  EXPECT_EQ(status["modded"]["name"], "Ombrevale Modded");
  EXPECT_EQ(status["website"]["status"], "reachable");

  auto news = call("news");
  ASSERT_TRUE(news.ok()) << news.error();
  ASSERT_EQ(news.value()["items"].size(), 2u);
  EXPECT_EQ(news.value()["items"][0]["title"], "Máy chủ mới");

  auto update = call("update");
  ASSERT_TRUE(update.ok()) << update.error();
  EXPECT_EQ(update.value()["version"], "100.0.0");
  EXPECT_EQ(update.value()["sha256"].get<std::string>().size(), 64u);
  auto download = call("download");
  ASSERT_TRUE(download.ok()) << download.error();
  EXPECT_EQ(download.value()["url"], service_.base_url() + "/v1/launcher/file");
  auto network = call("network");
  ASSERT_TRUE(network.ok()) << network.error();
  EXPECT_EQ(network.value()["url"], service_.base_url() + "/v1/network/test");

  // A failing service reaches the page as the engine's error text.
  service_.fail_path("/v1/bootstrap", 503);
  Json down =
      ov::probe_servers_with([this](const std::string& op, Json args) { return call(op, args); });
  EXPECT_EQ(down["api"]["status"], "unreachable");
  EXPECT_EQ(down["vanilla"]["status"], "unknown");
  service_.fail_path("/v1/news", 500);
  auto failed = call("news");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "HTTP status server error (500 Internal Server Error) for url (" +
                                service_.base_url() + "/v1/news)");
}

TEST_F(EngineServiceTest, SteamSignInEndsLinkedAndSignsOut) {
  auto before = call("steam_status", Json{{"force", true}});
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(before.value(), (Json{{"linked", false}, {"pending", false}}));
  auto login = call("steam_login");
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(login.value()["pending"], true);
  auto pending = call("steam_status", Json{{"force", false}});
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ(pending.value(), (Json{{"linked", false}, {"pending", true}}));
  service_.complete_steam_login("76561198000000001", "Raptor");
  auto linked = call("steam_status", Json{{"force", true}});
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(
      linked.value(),
      (Json{
          {"id", "76561198000000001"}, {"linked", true}, {"name", "Raptor"}, {"pending", false}}));
  EXPECT_EQ(read_file(data() / "engine" / "state.json").find("token"), std::string::npos);
  EXPECT_EQ(file_mode(data() / "engine") & 07777, 0700u);

  auto out = call("steam_logout");
  ASSERT_TRUE(out.ok()) << out.error();
  auto after = call("steam_status", Json{{"force", true}});
  EXPECT_EQ(after.value()["linked"], false);
}

TEST_F(EngineServiceTest, SignInOutlastsEngineRestartsUntilSignOut) {
  sign_in("76561198000000001", "Raptor");
  const fs::path kept = data() / "engine" / "sign-in.json";
  // The token (the fake service names it after the session) lies in the owner-only file alone.
  EXPECT_EQ(files_holding(root_, "token-session-1"), std::vector<fs::path>{kept});
  EXPECT_TRUE(S_ISREG(file_mode(kept)));
  EXPECT_EQ(file_mode(kept) & 07777, 0600u);

  expect_signed_in_after_restarts();
  // Each new engine asked the service with the kept token.
  EXPECT_EQ(service_.hits("/v1/steam/account"), 2);

  ASSERT_TRUE(call("steam_logout").ok());
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(files_holding(root_, "token-session-1").empty());
  stop_engine();
  EXPECT_EQ(forced_status(), (Json{{"linked", false}, {"pending", false}}));
}

// The real engine with the desktop's real secret service: GNOME Keyring's daemon on a bus of the
// test's own, its home and keyring files under the test's folder.
class EngineKeyringTest : public EngineServiceTest {
 protected:
  void SetUp() override {
    EngineServiceTest::SetUp();
    if (HasFatalFailure()) return;
    keyring_.emplace(root_ / "keyring");
    if (!keyring_->failure().empty()) GTEST_SKIP() << keyring_->failure();
    use_keyring(true);
  }
  void TearDown() override {
    stop_engine();  // before its bus goes
    keyring_.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EngineServiceTest::TearDown();
  }
  // Whether engines started from now on find the keyring's bus.
  void use_keyring(bool yes) {
    if (yes) {
      setenv("DBUS_SESSION_BUS_ADDRESS", keyring_->address().c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  // What the keyring holds for this data root, read straight from the service.
  std::vector<ov::testing::PrivateKeyring::Item> kept() const {
    return keyring_->items_with("key", (data() / "engine").string());
  }

  std::optional<ov::testing::PrivateKeyring> keyring_;
};

TEST_F(EngineKeyringTest, ASignInInTheKeyringOutlastsEngineRestartsUntilSignOut) {
  sign_in("76561198000000001", "Raptor");
  auto items = kept();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Ombrevale: Steam sign-in");
  EXPECT_EQ(Json::parse(items[0].secret),
            (Json{{"steamId", "76561198000000001"}, {"token", "token-session-1"}}));
  EXPECT_FALSE(fs::exists(data() / "engine" / "sign-in.json"));
  // The keyring has written its file, and the token lies nowhere on disk in the clear.
  EXPECT_TRUE(fs::exists(keyring_->keyring_files() / "login.keyring"));
  EXPECT_TRUE(files_holding(root_, "token-session-1").empty());

  expect_signed_in_after_restarts();
  // Each new engine asked the service with the token from the keyring.
  EXPECT_EQ(service_.hits("/v1/steam/account"), 2);
  EXPECT_EQ(kept().size(), 1u);

  ASSERT_TRUE(call("steam_logout").ok());
  EXPECT_TRUE(kept().empty());
  EXPECT_FALSE(fs::exists(data() / "engine" / "sign-in.json"));
  stop_engine();
  EXPECT_EQ(forced_status(), (Json{{"linked", false}, {"pending", false}}));
}

TEST_F(EngineKeyringTest, ASignInFileFromARunWithoutKeyringMovesIntoIt) {
  use_keyring(false);
  sign_in("76561198000000001", "Raptor");
  const fs::path file = data() / "engine" / "sign-in.json";
  ASSERT_TRUE(fs::exists(file));
  stop_engine();

  use_keyring(true);
  EXPECT_EQ(forced_status()["linked"], true);
  EXPECT_FALSE(fs::exists(file));
  auto items = kept();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0].secret.find("token-session-1"), std::string::npos);
}

TEST_F(EngineKeyringTest, ASignInMadeWhileTheKeyringIsLockedIsTheOneKept) {
  const fs::path file = data() / "engine" / "sign-in.json";
  sign_in("76561198000000001", "Raptor");
  // The player locks the keyring, signs out (the service ends that token; the keyring keeps it
  // hidden) and signs in again: the keyring refuses the new token, so it goes to the file.
  ASSERT_TRUE(keyring_->lock());
  ASSERT_TRUE(call("steam_logout").ok());
  sign_in("76561198000000001", "Raptor");
  EXPECT_NE(read_file(file).find("token-session-2"), std::string::npos);

  {
    SCOPED_TRACE("still locked");
    expect_signed_in_after_restarts();
  }
  ASSERT_TRUE(keyring_->unlock());
  expect_signed_in_after_restarts();
  // Once the keyring takes it, the newer sign-in replaces the old one there.
  auto items = kept();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0].secret.find("token-session-2"), std::string::npos);
  EXPECT_FALSE(fs::exists(file));
}

// The engine finds the keyring and reads the sign-in from it before it answers its first
// request; that costs little next to an engine that finds no session bus at all.
TEST_F(EngineKeyringTest, TheKeyringCostsTheEnginesFirstAnswerLittle) {
  sign_in("76561198000000001", "Raptor");
  stop_engine();
  ctx_.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); };
  // From the engine's start to its first answer.
  auto first_answer = [this](bool with_keyring) {
    use_keyring(with_keyring);
    auto started = std::chrono::steady_clock::now();
    auto status = call("steam_status");
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status.value()["linked"], with_keyring);
    stop_engine();
    return std::chrono::duration<double, std::milli>(took).count();
  };
  std::vector<double> without, with;
  for (int round = 0; round < 5; ++round) {
    without.push_back(first_answer(false));
    with.push_back(first_answer(true));
  }
  std::sort(without.begin(), without.end());
  std::sort(with.begin(), with.end());
  const double baseline = without[2], keyring = with[2];
  RecordProperty("first_answer_ratio_keyring_to_no_bus", std::to_string(keyring / baseline));
  std::printf("first answer: %.1f ms with the keyring, %.1f ms without a bus (ratio %.2f)\n",
              keyring, baseline, keyring / baseline);
  EXPECT_LT(keyring / baseline, 3.0);
}

TEST_F(EngineServiceTest, VisitingTheBrowserSignInPageCompletesTheSignIn) {
  // What the browser does with the address the engine opens; the demo visits the plain page.
  auto visit = [](const std::string& url) {
    auto client = ov::http::Client::build({5s});
    ov::http::Request req;
    req.url = url;
    auto res = ov::http::fetch(client.value(), req);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_NE(res->body.find("Đã đăng nhập Steam"), std::string::npos);
  };
  const Json demo{{"id", ov::fakes::FakeService::kDemoSteamId},
                  {"linked", true},
                  {"name", ov::fakes::FakeService::kDemoName},
                  {"pending", false}};
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "the plain page" : "the session's page");
    auto login = call("steam_login");
    ASSERT_TRUE(login.ok()) << login.error();
    EXPECT_EQ(call("steam_status").value()["pending"], true);
    visit(plain ? service_.base_url() + "/signin" : login.value()["url"].get<std::string>());
    EXPECT_EQ(call("steam_status").value(), demo);
    ASSERT_TRUE(call("steam_logout").ok());
  }
}

TEST_F(EngineServiceTest, APendingSignInTheServiceForgotIsDropped) {
  struct Case {
    const char* name;
    std::function<void(const std::string& session)> forget;
  };
  const std::vector<Case> cases = {
      {"unknown (404)", [this](const std::string&) { service_.forget_pending_steam_logins(); }},
      {"gone (410)",
       [this](const std::string& session) {
         service_.fail_path("/v1/steam/login/" + session, 410);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto login = call("steam_login");
    ASSERT_TRUE(login.ok()) << login.error();
    std::string url = login.value()["url"];
    const std::string session = url.substr(url.rfind('/') + 1);
    EXPECT_EQ(call("steam_status").value()["pending"], true);
    c.forget(session);
    auto status = call("steam_status", Json{{"force", true}});
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status.value(), (Json{{"linked", false}, {"pending", false}}));
    // Dropped: the service is not asked about it again.
    const int polls = service_.hits("/v1/steam/login/" + session);
    ASSERT_TRUE(call("steam_status").ok());
    EXPECT_EQ(service_.hits("/v1/steam/login/" + session), polls);
  }

  // A passing failure is no forgotten sign-in: it is reported, and the sign-in goes on.
  ASSERT_TRUE(call("steam_login").ok());
  service_.fail_path("/v1/steam/login/session-3", 503, 1);
  auto failed = call("steam_status");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "HTTP status server error (503 Service Unavailable) for url (" +
                                service_.base_url() + "/v1/steam/login/session-3)");
  EXPECT_EQ(call("steam_status").value()["pending"], true);
  service_.complete_steam_login("76561198000000001", "Raptor");
  EXPECT_EQ(call("steam_status").value()["linked"], true);
}

TEST_F(EngineServiceTest, SteamIdsOtherThanSeventeenDigitsAreNeverPassedOn) {
  for (std::string id : {"7656119800000000", "76561198000000001x", "7656119800000000a"}) {
    ASSERT_TRUE(call("steam_login").ok());
    service_.complete_steam_login(id, "Odd");
    auto status = call("steam_status", Json{{"force", true}});
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status.value(), (Json{{"linked", false}, {"pending", false}})) << id;
  }
}

TEST_F(EngineServiceTest, InstallVerifiesFilesAndRefusesTampering) {
  choose_game_folder(game());
  auto check = call("client_check");
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check.value()["ready"], false);

  // The manifest is held until the launcher has shown the first progress.
  hold_until_shown("/v1/client/manifest", "Đang tải danh sách tệp client…");
  auto installed = call("install", Json{{"gamePath", game().string()}});
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed.value()["downloaded"], 2);
  EXPECT_EQ(read_file(game() / "TheIsle/Content/Paks/~mods/ombrevale.pak"),
            std::string(70000, 'p'));
  EXPECT_FALSE(events_.empty());
  EXPECT_TRUE(events_.back()["message"].is_string());
  auto ready = call("client_check");
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(ready.value()["ready"], true);
  auto info = call("info");
  EXPECT_EQ(info.value()["gamePath"], fs::canonical(game()).string());

  // A file the service serves differently from its manifest is refused and never put in place.
  const std::string ini = "TheIsle/Binaries/Win64/ombrevale.ini";
  fs::remove(game() / ini);
  service_.tamper_client_file(ini, "[Ombrevale]\nmode=evil\n");
  auto tampered = call("install", Json{{"gamePath", game().string()}});
  ASSERT_FALSE(tampered.ok());
  EXPECT_EQ(tampered.error(), "Downloaded client file failed verification: " + ini);
  EXPECT_FALSE(fs::exists(game() / ini));
  for (const auto& e : fs::recursive_directory_iterator(game())) {
    EXPECT_EQ(e.path().string().find(".ovpart"), std::string::npos) << e.path();
  }
}

TEST_F(EngineServiceTest, ClientCheckJudgesTheFolderInTheLauncherSettings) {
  choose_game_folder(game());
  ASSERT_TRUE(call("install", Json{{"gamePath", game().string()}}).ok());
  EXPECT_EQ(call("client_check").value()["ready"], true);

  // The player chooses another folder: what the engine installed last counts no more.
  const fs::path other = root_ / "other-game";
  fs::create_directories(other);
  choose_game_folder(other);
  EXPECT_EQ(call("client_check").value()["ready"], false);

  struct Case {
    const char* name;
    std::optional<std::string> settings, backup;
    bool ready;
  };
  // The engine reads the settings as the launcher does: a file the launcher refuses (bad JSON, a
  // value that fails validation, trailing text) gives way to the backup, and with no usable file
  // the defaults name no folder.
  const std::string chosen = Json{{"gamePath", game().string()}}.dump();
  const std::string elsewhere = Json{{"gamePath", other.string()}}.dump();
  const std::vector<Case> cases = {
      {"the backup stands in for an unreadable file", "{\"gamePath\": ", chosen, true},
      {"the backup stands in for a refused value",
       Json{{"gamePath", other.string()}, {"language", "fr"}}.dump(), chosen, true},
      {"the backup stands in for trailing text", elsewhere + " {}", chosen, true},
      {"a refused file without a backup names no folder",
       Json{{"gamePath", game().string()}, {"steamId", "123"}}.dump(), std::nullopt, false},
      {"the record's array form",
       Json::array({"vi", "cyan", game().string(), "modded", true, false, 0.24, false, "", "", "",
                    "", "", "", "", false, ""})
           .dump(),
       std::nullopt, true},
      {"a short array form", Json::array({"vi", "cyan", game().string()}).dump(), elsewhere, true},
      {"no folder chosen", Json{{"language", "en"}}.dump(), chosen, false},
      {"no settings at all", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(data() / "settings.json");
    fs::remove(data() / "settings.backup.json");
    if (c.settings) write_text(data() / "settings.json", *c.settings);
    if (c.backup) write_text(data() / "settings.backup.json", *c.backup);
    auto check = call("client_check");
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_EQ(check.value()["ready"], c.ready);
  }
}

TEST_F(EngineServiceTest, InstallRefusesBadFoldersAndUnsafeManifests) {
  struct Case {
    Json args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Json{{"gamePath", ""}}, "Select a game folder in Settings first"},
      {Json::object(), "Select a game folder in Settings first"},
      {Json{{"gamePath", (root_ / "missing").string()}}, "Game folder does not exist"},
      {Json{{"gamePath", "/"}}, "Choose the actual game folder, not a drive root"},
  };
  for (const auto& c : cases) {
    auto r = call("install", c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want) << c.args.dump();
  }
  service_.add_raw_manifest_entry(Json{{"path", "../escape.txt"},
                                       {"sha256", std::string(64, '0')},
                                       {"bytes", 1},
                                       {"url", service_.base_url() + "/v1/news"}});
  auto unsafe = call("install", Json{{"gamePath", game().string()}});
  ASSERT_FALSE(unsafe.ok());
  EXPECT_EQ(unsafe.error(), "Client manifest requires safe relative paths and SHA-256 hashes");
  EXPECT_TRUE(fs::is_empty(game()));
  EXPECT_FALSE(fs::exists(root_ / "escape.txt"));
}

// A player's home with Steam and the game (tests/fixtures/steam_home), HOME pointed at it for
// the engine, and the fake game as the client Steam starts.
class EngineLaunchTest : public EngineServiceTest {
 protected:
  void SetUp() override {
    EngineServiceTest::SetUp();
    ov::fixtures::SteamHomeSpec spec;
    spec.fake_game = fs::path(OV_BINARY_DIR) / "fake_game";
    home_ = ov::fixtures::build_steam_home(root_ / "player", spec);
    const char* before = std::getenv("HOME");
    saved_home_ = before ? before : "";
    setenv("HOME", home_.home.c_str(), 1);
  }
  void TearDown() override {
    for (pid_t pid : games_) ::kill(pid, SIGKILL);
    setenv("HOME", saved_home_.c_str(), 1);
    EngineServiceTest::TearDown();
  }
  void sign_in() {
    EXPECT_TRUE(call("steam_login").ok());
    service_.complete_steam_login("76561198000000001", "Raptor");
    EXPECT_TRUE(call("steam_status", Json{{"force", false}}).ok());
  }
  ov::JsonResult launch_signed_in(const std::string& mode = "modded", bool install = true) {
    sign_in();
    if (install) {
      auto installed = call("install", Json{{"gamePath", home_.game.string()}});
      EXPECT_TRUE(installed.ok()) << installed.error();
    }
    auto launched = call("launch", Json{{"gamePath", home_.game.string()}, {"mode", mode}});
    if (launched.ok()) games_.push_back(launched.value()["gamePid"].get<pid_t>());
    return launched;
  }
  // The game status as the client-status command answers it, with only this test's client in
  // the process table.
  Json status() {
    pid_t ours = games_.empty() ? -1 : games_.back();
    ov::fakes::FilteredProcessSource processes(
        ov::make_procfs_process_source(), [ours](const ov::ProcessInfo& p) {
          return p.pid == ours || !ov::is_game_process_name(p.name);
        });
    return ov::read_game_status(processes,
                                [this] { return ov::testing::own_folder_at(launches()); });
  }
  // Hands the fake game its next cue and waits until it has acted on it.
  void cue(const std::string& words) {
    fs::path file = home_.cues / std::to_string(++cues_);
    write_text(fs::path(file.string() + ".part"), words + "\n");
    fs::rename(fs::path(file.string() + ".part"), file);
    ASSERT_TRUE(eventually([&] { return fs::exists(file.string() + ".done"); })) << words;
  }
  // Polls a condition the engine's watch or a process brings about, within a bound.
  static bool eventually(const std::function<bool()>& check) {
    return ov::testing::wait_until(check);
  }
  Json record() {
    for (const auto& e : fs::directory_iterator(launches())) {
      auto parsed = ov::json::parse(read_file(e.path()));
      if (parsed.ok()) return parsed.value();
    }
    return nullptr;
  }

  ov::fixtures::SteamHome home_;
  std::string saved_home_;
  std::vector<pid_t> games_;
  int cues_ = 0;
};

TEST_F(EngineLaunchTest, AsksSteamAndFollowsThePhasesFromTheGamesLog) {
  auto refused = call("launch", Json{{"gamePath", home_.game.string()}, {"mode", "modded"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Sign in with Steam first");

  auto launched = launch_signed_in();
  ASSERT_TRUE(launched.ok()) << launched.error();
  EXPECT_EQ(launched.value()["message"], "Đang vào máy chủ modded");
  EXPECT_EQ(service_.last_json_body("/v1/launch")["steamId"], "76561198000000001");
  // Steam was asked to run the game with the service's arguments.
  EXPECT_EQ(read_file(home_.steam_calls),
            "steam.sh\t-applaunch\t376210\t-log\t-connect=127.0.0.1:7778\n");

  // One record, of the client Steam started: the process under Proton's Windows name.
  std::vector<fs::path> records;
  for (const auto& e : fs::directory_iterator(launches()))
    if (e.path().filename() != ov::kFolderLockFileName) records.push_back(e.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].extension(), ".json");
  // The engine made the launches folder, and the one above it, for the player alone.
  EXPECT_EQ(file_mode(launches()) & 07777, 0700u);
  EXPECT_EQ(file_mode(launches().parent_path()) & 07777, 0700u);
  pid_t game_pid = launched.value()["gamePid"].get<pid_t>();
  EXPECT_EQ(read_proc_file(game_pid, "comm"), "fake_game\n");
  Json first = record();
  EXPECT_EQ(first["gamePid"], game_pid);
  EXPECT_EQ(first["phase"], "starting");
  EXPECT_EQ(first["mode"], "modded");
  EXPECT_EQ(status(), (Json{{"gamePid", game_pid},
                            {"message", "Đang vào máy chủ modded"},
                            {"mode", "modded"},
                            {"phase", "starting"},
                            {"running", true},
                            {"startedAt", first["startedAt"]}}));
  // The game rotated the previous session's log at its start; that session's lines (the main
  // menu loaded) moved nothing.
  bool rotated = false;
  for (const auto& e : fs::directory_iterator(home_.logs))
    rotated |= e.path().filename().string().starts_with("TheIsle-backup-");
  EXPECT_TRUE(rotated);

  // Each phase as the game's log shows it, the log rotated mid-launch once: a first join that
  // fails, a second that gets in, the server left and joined again.
  const struct {
    const char* words;
    const char* phase;
    const char* message;
  } steps[] = {
      {"queue", "connecting", "Đang kết nối máy chủ…"},
      {"connect\nfail", "menu", "Không vào được máy chủ. Hãy thử vào lại."},
      {"connect", "connecting", "Đang kết nối máy chủ…"},
      {"rotate\nload", "loading-hud", "Đang tải bản đồ…"},
      {"enter", "entered", "Đã vào máy chủ."},
      {"leave", "menu", "Đã rời máy chủ."},
      {"connect\nload\nenter", "entered", "Đã vào máy chủ."},
  };
  for (const auto& step : steps) {
    cue(step.words);
    EXPECT_TRUE(eventually([&] { return status()["phase"] == step.phase; })) << step.phase;
    Json now = status();
    EXPECT_EQ(now["message"], step.message);
    EXPECT_EQ(now["running"], true);
    EXPECT_EQ(now["gamePid"], game_pid);
  }

  // The game ends: the launcher sees it closed, and the record keeps its last phase.
  cue("exit");
  EXPECT_TRUE(eventually([&] { return status()["phase"] == "closed"; }));
  EXPECT_EQ(record()["phase"], "entered");
}

TEST_F(EngineLaunchTest, AGameThatNeverWritesTheMarkersStaysStarting) {
  // The cues of an earlier game, its "exit" among them, are not this game's.
  write_text(home_.cues / "1", "exit\n");
  write_text(home_.cues / "1.done", "");
  fs::last_write_time(home_.cues / "1", fs::file_time_type::clock::now() - 1h);
  fs::last_write_time(home_.cues / "1.done", fs::file_time_type::clock::now() - 1h);
  auto launched = launch_signed_in();
  ASSERT_TRUE(launched.ok()) << launched.error();
  cue("LogTemp: Display: nothing of the network happens");
  EXPECT_EQ(status()["phase"], "starting");
  EXPECT_EQ(status()["running"], true);
  cue("exit");
  EXPECT_TRUE(eventually([&] { return status()["phase"] == "closed"; }));
  EXPECT_EQ(record()["phase"], "starting");
  auto info = call("info");  // nothing went wrong in the engine
  ASSERT_TRUE(info.ok()) << info.error();
}

// The watch reads the log in pieces and keeps only an unfinished line: a long log, and one that
// keeps growing while it is followed, leave the engine's memory small.
TEST_F(EngineLaunchTest, FollowingALongLogKeepsTheEnginesMemorySmall) {
  auto launched = launch_signed_in();
  ASSERT_TRUE(launched.ok()) << launched.error();
  const fs::path log = home_.logs / "TheIsle.log";
  const std::string line = "[2025.01.01-10.00.01:000][  0]LogTemp: tick\r\n";
  std::string block;
  while (block.size() < (1u << 20)) block += line;
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int mb = 0; mb < 60; ++mb) out << block;
    out << "[..]LogNet: Game client on port 7777, rate 100000\r\n";
  }
  EXPECT_TRUE(eventually([&] { return status()["phase"] == "connecting"; }));
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int mb = 0; mb < 60; ++mb) out << block;
    out << "[..]LogNet: Welcomed by server (Level: /Game/TheIsle/Maps/Gateway)\r\n";
  }
  EXPECT_TRUE(eventually([&] { return status()["phase"] == "loading-hud"; }));
  const uint64_t peak_kib = status_figure(engine_pid(), "VmHWM");
  std::printf("engine's peak memory after following 120 MB of log: %.1f MB\n", peak_kib / 1024.0);
  EXPECT_LT(peak_kib, 150u * 1024);
  cue("exit");
}

// A modded server turns away a client without the mod files: a modded launch puts them in place
// first, as an installation does (its progress lines, its checks), then starts the game; an
// installation that fails ends the launch with its own reason before the service or Steam is
// asked. A vanilla launch needs no mod files and fetches no client list.
TEST_F(EngineLaunchTest, AModdedLaunchPutsTheModFilesInPlaceFirst) {
  const fs::path pak = home_.game / "TheIsle/Content/Paks/~mods/ombrevale.pak";
  auto vanilla = launch_signed_in("vanilla", /*install=*/false);
  ASSERT_TRUE(vanilla.ok()) << vanilla.error();
  EXPECT_EQ(service_.hits("/v1/client/manifest"), 0);
  EXPECT_FALSE(fs::exists(pak));
  cue("exit");
  ASSERT_TRUE(eventually([&] { return status()["phase"] == "closed"; }));
  cues_ = 0;  // the next game reads its cues from file 1 on

  // The client list (after the look at the files in place) and the launch are held until the
  // launcher has shown the installation's progress and the launch's.
  hold_until_shown("/v1/client/manifest", "Đang tải danh sách tệp client…", 1);
  hold_until_shown("/v1/launch", "Đang chuẩn bị vào máy chủ…");
  events_.clear();
  auto modded = call("launch", Json{{"gamePath", home_.game.string()}, {"mode", "modded"}});
  ASSERT_TRUE(modded.ok()) << modded.error();
  games_.push_back(modded.value()["gamePid"].get<pid_t>());
  EXPECT_EQ(modded.value()["mode"], "modded");
  EXPECT_EQ(read_file(pak), std::string(70000, 'p'));
  std::vector<std::string> shown;
  for (const Json& e : events_) shown.push_back(e.value("message", ""));
  const auto at = [&](const std::string& message) {
    return std::find(shown.begin(), shown.end(), message) - shown.begin();
  };
  ASSERT_LT(at("Đang tải danh sách tệp client…"), static_cast<long>(shown.size()))
      << ::testing::PrintToString(shown);
  ASSERT_LT(at("Đang chuẩn bị vào máy chủ…"), static_cast<long>(shown.size()))
      << ::testing::PrintToString(shown);
  EXPECT_LT(at("Đang tải danh sách tệp client…"), at("Đang chuẩn bị vào máy chủ…"));
  EXPECT_EQ(call("info").value()["clientVersion"], "2026.12.1");
  cue("exit");
  ASSERT_TRUE(eventually([&] { return status()["phase"] == "closed"; }));
  cues_ = 0;

  // The service now serves a mod file unlike its list: the launch answers the installation's
  // reason, leaves no part file, and neither the service nor Steam hears of it.
  held_until_shown_.clear();
  fs::remove(pak);
  service_.tamper_client_file("TheIsle/Content/Paks/~mods/ombrevale.pak", "not the pak");
  const std::string steam_asked = read_file(home_.steam_calls);
  auto refused = call("launch", Json{{"gamePath", home_.game.string()}, {"mode", "modded"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Downloaded client file failed verification: TheIsle/Content/Paks/~mods/ombrevale.pak");
  EXPECT_FALSE(fs::exists(pak));
  EXPECT_FALSE(fs::exists(pak.string() + ".ovpart"));
  EXPECT_EQ(read_file(home_.steam_calls), steam_asked);
  EXPECT_EQ(service_.hits("/v1/launch"), 2);
}

// A records' folder the engine cannot make (a file in the way) loses the launch's records, not
// the launch: why is logged once for the engine, however many launches and phases meet it.
TEST_F(EngineLaunchTest, ARecordsFolderThatCannotBeMadeIsLoggedOnce) {
  fs::create_directories(launches().parent_path().parent_path());
  write_text(launches().parent_path(), "in the way");
  const std::string told = "engine.launch_records_unmade " + launches().string() +
                           ": Not a directory (os error 20)";
  const auto times_logged = [&] {
    const std::string log = read_file(data() / "launcher.log");
    int count = 0;
    for (std::size_t at = log.find(" " + told + "\n"); at != std::string::npos;
         at = log.find(" " + told + "\n", at + 1))
      ++count;
    return count;
  };
  auto launched = launch_signed_in();
  ASSERT_TRUE(launched.ok()) << launched.error();
  ASSERT_TRUE(eventually([&] { return times_logged() == 1; })) << read_file(data() / "launcher.log");
  cue("connect");
  auto again = call("launch", Json{{"gamePath", home_.game.string()}, {"mode", "modded"}});
  ASSERT_TRUE(again.ok()) << again.error();
  games_.push_back(again.value()["gamePid"].get<pid_t>());
  EXPECT_EQ(times_logged(), 1) << read_file(data() / "launcher.log");
  EXPECT_FALSE(fs::is_directory(launches().parent_path()));
}

TEST_F(EngineLaunchTest, NoSteamIsAClearText) {
  fs::remove(home_.steam_data / "steam.sh");
  auto missing = launch_signed_in();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Steam is not installed");
  EXPECT_FALSE(fs::exists(launches()));
  EXPECT_FALSE(fs::exists(home_.steam_calls));
}

TEST_F(EngineServiceTest, StopEndsTheEngineQuickly) {
  ASSERT_TRUE(call("info").ok());
  const auto round_trip = median_round_trip();
  pid_t pid;
  {
    auto slot = slot_.lock();
    pid = (*slot)->pid;
    (*slot)->pid = -1;  // this test watches the process itself
    slot->reset();
  }
  auto started = std::chrono::steady_clock::now();
  request_stop();
  ASSERT_TRUE(ov::testing::wait_until([pid] { return !ov::test_child(pid).running; }))
      << "the engine never ended after its stop file";
  auto took = std::chrono::steady_clock::now() - started;
  // As quick as a call, measured on this machine now: no timed pass in between.
  EXPECT_LT(took, std::max<std::chrono::nanoseconds>(200ms, 10 * round_trip))
      << "a call's round trip: " << round_trip.count() << " ns";
}

TEST_F(EngineServiceTest, OldRequestsAreNeverReplayed) {
  fs::create_directories(bridge());
  write_text(game() / "TheIsle/Binaries/Win64/TheIsleClient-Win64-Shipping.exe", "MZ");
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  const std::string old_id = std::to_string(now - int64_t{3601} * 1'000'000'000);
  write_text(bridge() / (old_id + ".request"), R"({"args":{"gamePath":")" + game().string() +
                                                   R"(","mode":"modded"},"operation":"launch"})");
  const std::string old_news = std::to_string(now - int64_t{91} * 1'000'000'000);
  write_text(bridge() / (old_news + ".request"), R"({"args":{},"operation":"news"})");
  auto info = call("info");
  ASSERT_TRUE(info.ok()) << info.error();
  // The engine takes requests up oldest first, one at a time: one it ran would have been answered
  // before the newer one.
  EXPECT_FALSE(fs::exists(bridge() / (old_id + ".response")));
  EXPECT_FALSE(fs::exists(bridge() / (old_news + ".response")));
  EXPECT_FALSE(fs::exists(bridge() / (old_id + ".request")));
  EXPECT_FALSE(fs::exists(launches()));
  EXPECT_EQ(service_.hits("/v1/news"), 0);
}

TEST_F(EngineServiceTest, RoundTripOfARunningEngine) {
  ASSERT_TRUE(call("info").ok());
  std::vector<double> ms;
  for (int i = 0; i < 15; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(call("info").ok());
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  double median = ms[ms.size() / 2];
  std::printf("engine call round trip: median %.1f ms (min %.1f, max %.1f)\n", median, ms.front(),
              ms.back());
  // Both sides wake on the folder's notifications: far below the 100 ms timed pass.
  EXPECT_LT(median, 50.0);
}

// An idle engine sleeps without waking (no thread switches in or out while nothing happens) and
// ends within milliseconds of "stop".
TEST_F(EngineServiceTest, IdleEngineSleepsUntilStop) {
  ASSERT_TRUE(call("info").ok());
  const auto round_trip = median_round_trip();
  pid_t pid = engine_pid();
  auto switches = [pid] {
    return status_figure(pid, "voluntary_ctxt_switches", true) +
           status_figure(pid, "nonvoluntary_ctxt_switches", true);
  };
  // The answer's last steps: until every thread of the engine sleeps and none has switched
  // over a tenth of a second.
  uint64_t last = switches();
  ASSERT_TRUE(ov::testing::wait_until([&] {
    std::this_thread::sleep_for(100ms);
    const uint64_t now = switches();
    return std::exchange(last, now) == now && all_threads_sleep(pid);
  })) << "the engine never went still after its answer";
  uint64_t before = switches();
  std::this_thread::sleep_for(400ms);
  EXPECT_LE(switches() - before, 1u);  // a timed pass every 50 ms would be 8 or more

  {
    auto slot = slot_.lock();
    (*slot)->pid = -1;  // this test watches the process itself
    slot->reset();
  }
  auto started = std::chrono::steady_clock::now();
  request_stop();
  ASSERT_TRUE(ov::testing::wait_until([pid] { return process_ended(pid); }))
      << "the engine never ended after its stop file";
  // Woken by the file, not by a timer: a timed pass shorter than the still 400 ms above would
  // have shown among its switches, and a longer one would mostly end it later than this. The
  // floor leaves room for a machine whose every core is busy, where ending a process alone may
  // take a few of its time slices.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::max<std::chrono::nanoseconds>(250ms, 5 * round_trip))
      << "a call's round trip: " << round_trip.count() << " ns";
  ov::test_child(pid);
}

// A huge answer is refused while it is read: the engine stops the transfer just past its limit,
// its memory stays small, and the launcher gets a short error instead of the body.
TEST_F(EngineServiceTest, OversizedAnswersAreRefusedWhileReading) {
  ASSERT_TRUE(call("info").ok());
  const pid_t pid = engine_pid();
  const uint64_t huge = uint64_t{300} << 20;
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "length announced" : "chunked");
    service_.flood_path("/v1/news", huge, announced);
    auto news = call("news");
    ASSERT_FALSE(news.ok());
    EXPECT_EQ(news.error(), "response body too large for url (" + service_.base_url() +
                                "/v1/news): more than 4194304 bytes");
    EXPECT_LT(service_.flood_bytes_sent("/v1/news"), uint64_t{32} << 20);
  }
  EXPECT_LT(status_figure(pid, "VmHWM"), uint64_t{64} << 10);  // kB: far below the 300 MB sent
  uint64_t bridge_bytes = 0;
  for (const auto& e : fs::directory_iterator(bridge()))
    if (e.is_regular_file()) bridge_bytes += e.file_size();
  EXPECT_LT(bridge_bytes, 4096u);

  // A client file longer than its manifest says fails verification as soon as it overflows.
  const std::string ini = "TheIsle/Binaries/Win64/ombrevale.ini";
  service_.flood_path("/v1/client/files/" + ini, huge, true);
  auto installed = call("install", Json{{"gamePath", game().string()}});
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "Downloaded client file failed verification: " + ini);
  EXPECT_LT(service_.flood_bytes_sent("/v1/client/files/" + ini), uint64_t{32} << 20);
  EXPECT_FALSE(fs::exists(game() / ini));
  EXPECT_FALSE(fs::exists(game() / (ini + ".ovpart")));
}

// The bridge folder removed under a running engine: that engine ends, and the next call starts
// a new one in a new folder and is answered.
TEST_F(EngineServiceTest, BridgeFolderRemovedUnderARunningEngine) {
  ASSERT_TRUE(call("info").ok());
  const pid_t first = engine_pid();
  fs::remove_all(bridge());
  EXPECT_TRUE(ov::testing::wait_until([first] { return process_ended(first); }))
      << "the engine " << first << " ran on without its bridge folder";
  auto again = call("info");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(engine_pid(), first);
  EXPECT_TRUE(fs::is_directory(bridge()));

  // Removed between two calls while the engine still runs (it has not noticed yet): the call
  // lets that engine go and is answered by a new one.
  const pid_t second = engine_pid();
  fs::remove_all(bridge());
  auto third = call("info");
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_NE(engine_pid(), second);
}

// Links planted at every name the launcher and the engine write in their folders: each write
// replaces the link and the file it points to stays as it was.
TEST_F(EngineServiceTest, LinksPlantedAtEveryNameAreNeverWrittenThrough) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  int planted = 0;
  auto plant = [&](const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::path target = outside / std::to_string(planted++);
    write_text(target, "outside");
    fs::create_symlink(target, at);
  };
  const std::string digest = ov::sha256_hex(ov::carried_engine_image());
  plant(data() / "runtime" / digest.substr(0, 16) / "OmbrevaleEngine.pending");
  const int64_t id = 4'000'000'000'000'000'000 + ::getpid();
  ctx_.system_now_ns = [id] { return id; };
  for (const std::string& name : std::vector<std::string>{
           std::to_string(id) + ".pending", std::to_string(id) + ".response.part",
           "progress.json.part", "progress.json", "stop"})
    plant(bridge() / name);
  plant(data() / "engine" / "state.pending");
  plant(data() / "engine" / "state.previous");
  auto installed = call("install", Json{{"gamePath", game().string()}});
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_FALSE(events_.empty());
  ASSERT_TRUE(call("install", Json{{"gamePath", game().string()}}).ok());  // state.previous
  stop_engine();
  plant(bridge() / "stop.again");
  fs::rename(bridge() / "stop.again", bridge() / "stop");
  stop_engine();
  for (int i = 0; i < planted; ++i)
    EXPECT_EQ(read_file(outside / std::to_string(i)), "outside") << i;
  EXPECT_GE(planted, 9);
}

// Special files in place of what the engine reads (its state at start, the launcher's settings,
// the client files it checks) and of the engine's copy that the launcher reads back: each call
// answers at once, as when the file is missing, the next call is answered, and the engine's
// memory stays flat.
TEST_F(EngineServiceTest, SpecialFilesInPlaceOfWhatTheEngineReads) {
  using ov::testing::Special;
  choose_game_folder(game());
  ASSERT_TRUE(call("install", Json{{"gamePath", game().string()}}).ok());
  const std::string digest = ov::sha256_hex(ov::carried_engine_image());
  const fs::path engine_folder = data() / "runtime" / digest.substr(0, 16);
  const auto ready = [](const ov::JsonResult& r) {
    return r.ok() ? "ready " + r.value()["ready"].dump() : "error: " + r.error();
  };
  const auto answered = [](const ov::JsonResult& r) {
    return r.ok() ? std::string("answered") : "error: " + r.error();
  };
  struct Reader {
    const char* name;
    fs::path file;
    uint64_t limit;
    bool restart;  // read when the engine starts
    std::string operation;
    std::function<std::string(const ov::JsonResult&)> outcome;
    std::string missing;  // the outcome when the file is not there
    std::string folder;   // the outcome with a folder in its place
  };
  const Reader readers[] = {
      {"the engine's state at start", data() / "engine" / "state.json", 1 << 20, true, "info",
       answered, "answered", "answered"},
      {"the launcher's settings", data() / "settings.json", 1 << 20, false, "client_check", ready,
       "ready false", "ready false"},
      {"a client file checked against the manifest",
       game() / "TheIsle/Binaries/Win64/ombrevale.ini", 64 << 20, false, "client_check", ready,
       "ready false", "ready false"},
      // The launcher reads the copy back to know whether to write it again; what is not a file
      // of the player's own there (a folder too) is set aside and the copy written afresh.
      {"the engine's copy on disk",
       data() / "runtime" / digest.substr(0, 16) / "OmbrevaleEngine.exe",
       ov::carried_engine_image().size(), true, "info", answered, "answered", "answered"},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    for (Special kind : ov::testing::kEverySpecial) {
      SCOPED_TRACE(ov::testing::special_name(kind));
      std::string outcome;
      {
        if (reader.restart) stop_engine();
        ov::testing::PlantedFile planted(reader.file, kind, reader.limit);
        const auto started = std::chrono::steady_clock::now();
        outcome = reader.outcome(call(reader.operation));
        // Far below the call's own 90 s deadline: neither side waits on what stands there.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        if (engine_pid() > 0) {
          EXPECT_LT(status_figure(engine_pid(), "VmHWM"), uint64_t{64} << 10);  // kB
        }
      }
      EXPECT_EQ(outcome, kind == Special::Folder ? reader.folder : reader.missing);
      // The next call is answered.
      EXPECT_TRUE(call("info").ok());
    }
    // What was replaced is written afresh.
    ASSERT_TRUE(call("install", Json{{"gamePath", game().string()}}).ok());
    choose_game_folder(game());
  }
}

}  // namespace
