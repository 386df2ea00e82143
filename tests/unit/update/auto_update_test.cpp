#include "update/auto_update.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "core/folder_lock.h"
#include "core/sha256.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/mounted_entry.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/small_disk.h"
#include "fakes/waits.h"
#include "unit/update/loopback_server.h"
#include "update/signature.h"
#include "update/updater_script.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

const Json kProgressDownload = {{"active", true}, {"message", "Đang tải bản launcher mới…"}};
const Json kProgressClient = {{"active", true}, {"message", "Đang cập nhật client MOD…"}};
const Json kIdle = {{"active", false}};

// An Ed25519 key pair made for the test run.
struct TestKey {
  std::string public_hex;
  EVP_PKEY* pkey = nullptr;

  TestKey() {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(pkey, raw, &len);
    static const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < len; ++i) {
      public_hex.push_back(digits[raw[i] >> 4]);
      public_hex.push_back(digits[raw[i] & 15]);
    }
  }
  ~TestKey() { EVP_PKEY_free(pkey); }

  std::string sign_base64(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(ctx);
    unsigned char out[100];
    int n = EVP_EncodeBlock(out, sig, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  }
};

const TestKey& test_key() {
  static TestKey key;
  return key;
}

// A clock that moves only when a test moves it.
struct FakeClock {
  std::atomic<int64_t> ms{0};
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load()));
  }
  void advance(std::chrono::milliseconds by) { ms += by.count(); }
  SteadyClock function() {
    return [this] { return now(); };
  }
};

const std::string kArchive = "PK\x03\x04 a new launcher, byte for byte \x00\xff\n";

// The published archive, as a download server sends it.
void serve_archive(const httplib::Request&, httplib::Response& res) {
  res.set_content(kArchive, "application/zip");
}

// Stands in for the engine, the game status, the page and the process start; records all of it
// in one ordered log.
struct Harness {
  TempFolder tmp;
  std::map<std::string, JsonResult> answers;
  void answer(const std::string& op, JsonResult r) { answers.insert_or_assign(op, std::move(r)); }
  Json& answer_of(const std::string& op) { return answers.at(op).value(); }
  std::deque<Json> game_status{Json{{"running", false}}};
  std::vector<std::string> operations;
  std::vector<Json> install_args;
  std::vector<Json> events;
  std::vector<std::string> log;
  std::vector<std::string> log_lines;  // what went to launcher.log
  std::filesystem::path started_program;
  std::vector<std::string> started_args;
  size_t passed_fds = 0;
  std::optional<int> exit_code;
  int stops = 0;
  Result<std::filesystem::path> exe_path =
      std::filesystem::path("/opt/ombrevale/OmbrevaleLauncher.exe");

  std::string own_version = "1.4.2";
  Status install_folder;  // the install folder check's answer
  std::vector<std::filesystem::path> install_folder_checked;
  // The room of each folder's file system, as the room check reads it; a folder not named has
  // plenty, on a file system of its own.
  std::map<std::filesystem::path, FolderRoom> rooms;
  // The running launcher's size: about what the real one weighs.
  uint64_t launcher_bytes = 31 << 20;
  // The engine it carries; none unless a test says.
  uint64_t engine_bytes = 0;

  Harness() {
    answer("update", Json{{"version", own_version}});
    answer("steam_status", Json{{"linked", true}});
    answer("client_check", Json{{"ready", true}});
    answer("install", Json{{"ok", true}});
  }

  // A published release of kArchive served by `server` under /launcher.zip.
  void publish(const LoopbackServer& server) {
    answer(
        "update",
        Json{{"version", "1.10.0"}, {"sha256", sha256_hex(kArchive)}, {"bytes", kArchive.size()}});
    answer("download", Json{{"url", server.url("/launcher.zip")},
                            {"signature", test_key().sign_base64(kArchive)}});
  }

  AutoUpdateServices services() {
    AutoUpdateServices s;
    s.call_engine = [this](const std::string& op, Json args) -> JsonResult {
      operations.push_back(op);
      log.push_back("engine " + op);
      if (op == "install") install_args.push_back(args);
      auto it = answers.find(op);
      if (it == answers.end()) return fail("no answer for " + op);
      return it->second;
    };
    s.read_game_status = [this] {
      Json v = game_status.front();
      if (game_status.size() > 1) game_status.pop_front();
      return v;
    };
    s.emit = [this](std::string_view name, Json payload) {
      EXPECT_EQ(name, "native-update-progress");
      log.push_back("event " + payload.dump());
      events.push_back(std::move(payload));
    };
    s.read_game_path = [] { return std::string("/games/The Isle"); };
    s.stop_engine = [this]() -> Status {
      ++stops;
      log.push_back("stop");
      return {};
    };
    s.data = testing::data_folder_at(tmp.path());
    s.executable_path = [this] { return exe_path; };
    s.check_install_folder = [this](const std::filesystem::path& dir,
                                    const std::filesystem::path& launcher) -> Status {
      EXPECT_EQ(launcher, dir / "OmbrevaleLauncher.exe");
      install_folder_checked.push_back(dir);
      log.push_back("check install folder");
      return install_folder;
    };
    s.folder_room = [this](const std::filesystem::path& folder) -> Result<FolderRoom> {
      auto it = rooms.find(folder);
      if (it != rooms.end()) return it->second;
      return FolderRoom{uint64_t{1} << 40, std::hash<std::string>()(folder.string())};
    };
    s.data_room = [reader = s.folder_room, root = tmp.path()] { return reader(root); };
    s.launcher_size = [this](const std::filesystem::path& exe) -> Result<uint64_t> {
      EXPECT_EQ(exe, exe_path.value());
      return launcher_bytes;
    };
    s.engine_size = [this] { return engine_bytes; };
    s.start_detached = [this](const std::filesystem::path& program,
                              const std::vector<std::string>& args,
                              const std::vector<int>& pass_fds) -> Status {
      started_program = program;
      started_args = args;
      passed_fds = pass_fds.size();
      log.push_back("start");
      return {};
    };
    s.request_exit = [this](int code) {
      exit_code = code;
      log.push_back("exit " + std::to_string(code));
    };
    s.log = [this](std::string_view line) { log_lines.emplace_back(line); };
    s.launcher_pid = 4242;
    s.own_version = own_version;
    s.public_key_hex = test_key().public_hex;
    // On the real clock here: as long as a busy machine may keep a loopback download waiting.
    s.download_stall_limit = testing::kPatience;
    return s;
  }

  std::filesystem::path archive_path() const { return tmp.path() / "launcher-update.zip"; }
  std::filesystem::path result_path() const { return tmp.path() / "update-result.txt"; }
  HandOverRecord record() const {
    return read_hand_over_record(testing::data_folder_at(tmp.path()));
  }
  std::filesystem::path script_path() const { return tmp.path() / "update-native.sh"; }
};

std::string outcome(const JsonResult& r) {
  return r.ok() ? r.value().dump() : "error: " + r.error();
}

TEST(AutoUpdate, ClientPathAndDeferral) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> setup;
    std::string expected;
    std::vector<std::string> operations;
    std::vector<Json> events;
    std::vector<std::string> log_lines = {};
  };
  const Case cases[] = {
      // Told once in the log, so an update that waits for the game is no mystery.
      {"game running: nothing asked",
       [](Harness& h) {
         h.game_status = {Json{{"running", true}}};
       },
       R"({"deferred":true})",
       {},
       {},
       {"update.deferred game_running"}},
      {"running as text is not running",
       [](Harness& h) {
         h.game_status = {Json{{"running", "true"}}};
       },
       R"({"current":true})",
       {"update", "steam_status", "client_check"},
       {}},
      {"update fails",
       [](Harness& h) { h.answer("update", fail("Dịch vụ game đã đóng. Hãy thử lại.")); },
       "error: Dịch vụ game đã đóng. Hãy thử lại.",
       {"update"},
       {},
       {"update.check_failed Dịch vụ game đã đóng. Hãy thử lại."}},
      {"same version, client ready",
       [](Harness&) {},
       R"({"current":true})",
       {"update", "steam_status", "client_check"},
       {}},
      {"older and unparsable versions count as current",
       [](Harness& h) {
         h.answer("update", Json{{"version", "2.0.0-beta"}});
       },
       R"({"current":true})",
       {"update", "steam_status", "client_check"},
       {}},
      {"twenty-digit version counts as current",
       [](Harness& h) {
         h.answer("update", Json{{"version", "99999999999999999999.0.0"}});
       },
       R"({"current":true})",
       {"update", "steam_status", "client_check"},
       {}},
      {"version not a text",
       [](Harness& h) {
         h.answer("update", Json{{"version", 2}});
       },
       R"({"current":true})",
       {"update", "steam_status", "client_check"},
       {}},
      {"linked as text is not linked",
       [](Harness& h) {
         h.answer("steam_status", Json{{"linked", "true"}});
       },
       R"({"clientDeferred":"sign-in","current":true})",
       {"update", "steam_status"},
       {}},
      {"steam_status fails",
       [](Harness& h) { h.answer("steam_status", fail("boom")); },
       "error: boom",
       {"update", "steam_status"},
       {},
       {"update.client_failed boom"}},
      {"client_check fails",
       [](Harness& h) { h.answer("client_check", fail("boom\nat line 2")); },
       "error: boom\nat line 2",
       {"update", "steam_status", "client_check"},
       {},
       {"update.client_failed boom at line 2"}},
      {"ready as 1 installs",
       [](Harness& h) {
         h.answer("client_check", Json{{"ready", 1}});
       },
       R"({"current":true})",
       {"update", "steam_status", "client_check", "install"},
       {kProgressClient, kIdle}},
      {"install fails after progress",
       [](Harness& h) {
         h.answer("client_check", Json::object());
         h.answer("install", fail("Không tải được client."));
       },
       "error: Không tải được client.",
       {"update", "steam_status", "client_check", "install"},
       {kProgressClient, kIdle},
       {"update.client_failed Không tải được client."}},
  };
  for (const auto& c : cases) {
    Harness h;
    c.setup(h);
    auto result = run_auto_update(h.services());
    EXPECT_EQ(outcome(result), c.expected) << c.name;
    EXPECT_EQ(h.operations, c.operations) << c.name;
    EXPECT_EQ(h.events, c.events) << c.name;
    EXPECT_EQ(h.log_lines, c.log_lines) << c.name;
    if (!h.install_args.empty()) {
      EXPECT_EQ(h.install_args[0], (Json{{"gamePath", "/games/The Isle"}})) << c.name;
    }
  }
}

TEST(AutoUpdate, IdleEventStillFollowsWhenTheBodyThrows) {
  Harness h;
  h.answer("client_check", Json{{"ready", false}});
  auto services = h.services();
  services.read_game_path = []() -> std::string { throw std::runtime_error("poisoned lock"); };
  EXPECT_THROW(run_auto_update(services), std::runtime_error);
  EXPECT_EQ(h.events, (std::vector<Json>{kProgressClient, kIdle}));
}

// The published answer, and then the install folder, are checked before anything is fetched or
// the launcher quits. Each failure is logged with its reason; a folder that cannot take the new
// launcher in a line of its own, and its version is held back.
TEST(AutoUpdate, PublishedAnswerAndInstallFolderAreCheckedBeforeAnyDownload) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> change;
    std::string error;
    std::vector<std::string> log_lines = {};
    HandOverRecord record = {};
  };
  auto set_update = [](const char* key, Json value) {
    return [key, value](Harness& h) { h.answer_of("update")[key] = value; };
  };
  auto set_download = [](const char* key, Json value) {
    return [key, value](Harness& h) { h.answer_of("download")[key] = value; };
  };
  const Case cases[] = {
      {"download fails",
       [](Harness& h) { h.answer("download", fail("Quá thời gian chờ dịch vụ game.")); },
       "Quá thời gian chờ dịch vụ game."},
      {"no url", [](Harness& h) { h.answer_of("download").erase("url"); }, "Missing download URL"},
      {"url not a text", set_download("url", 7), "Missing download URL"},
      {"answer not an object", [](Harness& h) { h.answer("download", Json("http://x")); },
       "Missing download URL"},
      {"sha256 of 63", set_update("sha256", std::string(63, 'a')), "Missing update checksum"},
      {"sha256 of 65", set_update("sha256", std::string(65, 'a')), "Missing update checksum"},
      {"sha256 upper case", set_update("sha256", std::string(64, 'A')), "Missing update checksum"},
      {"sha256 not hex", set_update("sha256", std::string(64, 'g')), "Missing update checksum"},
      {"sha256 absent", [](Harness& h) { h.answer_of("update").erase("sha256"); },
       "Missing update checksum"},
      {"bytes above 512 MiB", set_update("bytes", 536870913), "Invalid update size"},
      {"bytes negative", set_update("bytes", -1), "Invalid update size"},
      {"bytes fraction", set_update("bytes", 1.5), "Invalid update size"},
      {"bytes exponent form", set_update("bytes", Json::parse("1e3")), "Invalid update size"},
      {"bytes as text", set_update("bytes", "100"), "Invalid update size"},
      {"no signature", [](Harness& h) { h.answer_of("download").erase("signature"); },
       "Missing update signature"},
      {"signature not base64", set_download("signature", "not base64!"),
       "Missing update signature"},
      {"signature too short", set_download("signature", "AAAA"), "Missing update signature"},
      {"plain http elsewhere", set_download("url", "http://example.com/launcher.zip"),
       "Insecure download URL"},
      {"other scheme", set_download("url", "ftp://example.com/launcher.zip"),
       "Insecure download URL"},
      {"install folder not writable",
       [](Harness& h) { h.install_folder = fail("Permission denied (os error 13)"); },
       "The launcher cannot update itself: its install folder cannot be written: Permission "
       "denied (os error 13)",
       {"update.install_folder_not_writable", "update.held 1.10.0"},
       {"", "1.10.0"}},
      {"no install folder",
       [](Harness& h) { h.exe_path = std::filesystem::path("OmbrevaleLauncher.exe"); },
       "Missing install directory"},
      {"executable path unknown",
       [](Harness& h) { h.exe_path = fail("No such file or directory (os error 2)"); },
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(serve_archive);
    Harness h;
    h.publish(server);
    c.change(h);
    auto result = run_auto_update(h.services());
    EXPECT_EQ(outcome(result), "error: " + c.error) << c.name;
    EXPECT_EQ(h.log_lines, c.log_lines.empty()
                               ? std::vector<std::string>{"update.failed 1.10.0: " + c.error}
                               : c.log_lines)
        << c.name;
    EXPECT_EQ(h.record(), c.record) << c.name;
    EXPECT_TRUE(h.events.empty()) << c.name;
    EXPECT_TRUE(server.seen().empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(h.archive_path())) << c.name;
    EXPECT_EQ(h.stops, 0) << c.name;
    EXPECT_TRUE(h.started_program.empty()) << c.name;
    EXPECT_FALSE(h.exit_code) << c.name;
  }
}

// Nothing is fetched without the room the update takes at its peak. In the data folder the
// archive, its unpacked copy and a backup of the running launcher stand together; the archive
// and the copy go before the new launcher writes the new release's engine (the one carried now
// is the measure) beside the backup; the larger of the two is the peak. The install folder takes
// the new launcher; one file system holding both takes the new launcher on top of the data
// folder's peak. The check answers where and how much, with the version it holds back, and logs
// it once per check; the version is not held back in the record, so the next check fetches it
// once room is freed.
TEST(AutoUpdate, AnUpdateWithoutTheRoomItTakesAtItsPeakIsNotFetchedAndIsLogged) {
  const uint64_t mib = 1 << 20;
  const uint64_t archive = kArchive.size();
  // A 3 MiB launcher: the data folder takes the archive, its copy and the backup (3 MiB each)
  // and 1 MiB to spare, or the backup, the engine and 1 MiB when the engine is the larger; the
  // install folder 3 MiB and 1 MiB to spare.
  const uint64_t small_engine = 2 * mib;
  const uint64_t large_engine = 10 * mib;
  const uint64_t data_need = archive + 7 * mib;  // with the small engine
  const uint64_t data_need_large = 3 * mib + large_engine + mib;
  const uint64_t install_need = 4 * mib;
  struct Case {
    const char* name;
    uint64_t engine;
    std::function<void(Harness&)> setup;
    std::string short_of;  // "data", "install" or "" (room enough)
    uint64_t needed = 0;
    uint64_t free_bytes = 0;
  };
  const std::filesystem::path install = "/opt/ombrevale";
  auto room = [](uint64_t bytes, uint64_t device) { return FolderRoom{bytes, device}; };
  // An earlier update's backup of 3 MiB, which the updater removes before it unpacks.
  auto earlier_backup = [mib](Harness& h) {
    const auto folder = h.tmp.path() / "before-update-20240101-101010";
    std::filesystem::create_directory(folder);
    testing::write_file(folder / "OmbrevaleLauncher.exe", std::string(3 * mib, 'o'));
    return folder;
  };
  std::vector<Case> cases = {
      {"the data folder one byte short", small_engine,
       [&](Harness& h) { h.rooms[h.tmp.path()] = room(data_need - 1, 1); }, "data", data_need,
       data_need - 1},
      // Before, the engine was asked on top of the archive and its copy: 2 MiB more.
      {"just the peak: the engine in the room the archive and its copy left", small_engine,
       [&](Harness& h) { h.rooms[h.tmp.path()] = room(data_need, 1); }, ""},
      {"an engine larger than the archive and its copy: the backup and the engine are the peak",
       large_engine, [&](Harness& h) { h.rooms[h.tmp.path()] = room(data_need_large - 1, 1); },
       "data", data_need_large, data_need_large - 1},
      {"room for the backup and the larger engine", large_engine,
       [&](Harness& h) { h.rooms[h.tmp.path()] = room(data_need_large, 1); }, ""},
      {"the install folder short", small_engine,
       [&](Harness& h) { h.rooms[install] = room(install_need - 1, 2); }, "install", install_need,
       install_need - 1},
      {"one file system: the new launcher on top of the data folder's peak", small_engine,
       [&](Harness& h) {
         h.rooms[h.tmp.path()] = room(data_need + install_need - 1, 7);
         h.rooms[install] = room(data_need + install_need - 1, 7);
       },
       "data", data_need + install_need, data_need + install_need - 1},
      {"one file system with room for the peak", small_engine,
       [&](Harness& h) {
         h.rooms[h.tmp.path()] = room(data_need + install_need, 7);
         h.rooms[install] = room(data_need + install_need, 7);
       },
       ""},
      // The updater removes an earlier update's copies before it unpacks: their room counts.
      {"an earlier update's backup counts as room", small_engine,
       [&](Harness& h) {
         earlier_backup(h);
         h.rooms[h.tmp.path()] = room(data_need - 3 * mib, 1);
       },
       ""},
      // A link at such a name is not the updater's: what it leads to is not removed.
      {"a link named as an earlier backup does not", small_engine,
       [&](Harness& h) {
         std::filesystem::create_directory(h.tmp.path() / "elsewhere");
         testing::write_file(h.tmp.path() / "elsewhere" / "OmbrevaleLauncher.exe",
                             std::string(3 * mib, 'o'));
         std::filesystem::create_directory_symlink(h.tmp.path() / "elsewhere",
                                                   h.tmp.path() / "before-update-20240101-101010");
         h.rooms[h.tmp.path()] = room(data_need - 3 * mib, 1);
       },
       "data", data_need, data_need - 3 * mib},
      // Nor does the updater remove a folder others can write, or one that holds another
      // account's file: neither is room.
      {"an earlier backup others can write does not", small_engine,
       [&](Harness& h) {
         std::filesystem::permissions(earlier_backup(h), std::filesystem::perms(0777));
         h.rooms[h.tmp.path()] = room(data_need - 3 * mib, 1);
       },
       "data", data_need, data_need - 3 * mib},
  };
  if (testing::other_account_available()) {
    cases.push_back({"an earlier backup holding another account's file does not", small_engine,
                     [&](Harness& h) {
                       const auto folder = earlier_backup(h);
                       ASSERT_EQ(::chown((folder / "OmbrevaleLauncher.exe").c_str(),
                                         testing::kOtherAccount, testing::kOtherAccount),
                                 0);
                       h.rooms[h.tmp.path()] = room(data_need - 3 * mib, 1);
                     },
                     "data", data_need, data_need - 3 * mib});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(serve_archive);
    Harness h;
    h.publish(server);
    h.launcher_bytes = 3 * mib;
    h.engine_bytes = c.engine;
    c.setup(h);
    const auto result = run_auto_update(h.services());
    if (c.short_of.empty()) {
      EXPECT_EQ(outcome(result), R"({"updating":true})");
      EXPECT_EQ(server.seen().size(), 1u);
      continue;
    }
    const std::filesystem::path folder = c.short_of == "data" ? h.tmp.path() : install;
    // For the player in megabytes, with the version held back, told this once; exact in the
    // log.
    EXPECT_TRUE(std::regex_match(
        outcome(result),
        std::regex(
            R"(\{"noRoom":"The launcher cannot update itself: not enough free space in )" +
            folder.string() +
            R"x( \(\d+\.\d MB needed, \d+\.\d MB free\)","tell":true,"version":"1\.10\.0"\})x")))
        << outcome(result);
    EXPECT_EQ(h.log_lines, std::vector<std::string>{"update.no_room " + folder.string() + ": " +
                                                    std::to_string(c.needed) + " bytes needed, " +
                                                    std::to_string(c.free_bytes) + " free"});
    EXPECT_TRUE(server.seen().empty());
    EXPECT_TRUE(h.events.empty());
    EXPECT_FALSE(std::filesystem::exists(h.archive_path()));
    EXPECT_TRUE(h.started_program.empty());
    EXPECT_EQ(h.record(), (HandOverRecord{"", "", "", "1.10.0"})) << "nothing held back";

    // Room freed: the next check fetches it.
    h.rooms.clear();
    EXPECT_EQ(outcome(run_auto_update(h.services())), R"({"updating":true})");
    EXPECT_EQ(server.seen().size(), 1u);
  }
}

// An update held back for room is told once per version: the first check says to tell it, and
// no later one does, in this run or after a restart (the record keeps it), until a newer
// version waits. Where the record cannot be written (a full disk) the run itself keeps it.
TEST(AutoUpdate, AnUpdateHeldBackForRoomIsToldOncePerVersionAcrossStarts) {
  for (bool record_writable : {true, false}) {
    SCOPED_TRACE(record_writable ? "the record written" : "the record cannot be written");
    LoopbackServer server(serve_archive);
    Harness h;
    h.publish(server);
    h.rooms[h.tmp.path()] = FolderRoom{1, 1};
    // No file of this process may grow past a few bytes, as on a full disk.
    std::optional<testing::FileSizeCap> full;
    if (!record_writable) full.emplace(8);
    auto tells = [&] {
      // A fresh set of services stands for a restart of the launcher on the same data folder.
      auto answer = run_auto_update(h.services());
      EXPECT_TRUE(answer.ok() && answer.value().contains("noRoom")) << outcome(answer);
      return answer.ok() && answer.value().value("tell", false);
    };
    EXPECT_TRUE(tells());
    EXPECT_FALSE(tells());
    EXPECT_EQ(h.record().room_told, record_writable ? "1.10.0" : "");
    if (record_writable) {
      // A record written by a launcher that knows no such field still reads, and keeps the rest.
      testing::write_file(h.tmp.path() / name_of(DataFile::HandOverRecord),
                          R"({"handedOver": "", "held": "1.9.0", "roomTold": "1.10.0"})");
      EXPECT_FALSE(tells());
      EXPECT_EQ(h.record().held, "1.9.0");
    }
    h.answer_of("update")["version"] = "1.11.0";
    EXPECT_TRUE(tells());
    EXPECT_FALSE(tells());
    EXPECT_TRUE(server.seen().empty());
  }
}

// The player's own check of the launcher's version reads the room as it is now: the published
// version's "no room" line while a folder lacks it, none once room is freed (the automatic
// check, ten minutes apart, may still hold the last), none for a version that is not newer. An
// archive an earlier attempt left counts as room, since the automatic check removes it first.
TEST(AutoUpdate, ThePlayersOwnCheckReadsTheRoomAsItIsNow) {
  const uint64_t mib = 1 << 20;
  LoopbackServer server(serve_archive);
  Harness h;
  h.publish(server);
  h.launcher_bytes = 3 * mib;
  const uint64_t data_need = kArchive.size() + 7 * mib;
  const auto services = h.services();
  const Json update = h.answer_of("update");
  auto note = [&](const Json& answer) {
    Json noted = with_room_note(services, answer);
    EXPECT_EQ(noted.value("version", ""), answer.value("version", ""));
    return noted.value("noRoom", "");
  };
  h.rooms[h.tmp.path()] = FolderRoom{data_need - 1, 1};
  EXPECT_EQ(note(update).rfind("The launcher cannot update itself: not enough free space in " +
                                   h.tmp.path().string() + " (",
                               0),
            0u);
  // An archive of 2 MiB left behind: its room counts.
  testing::write_file(h.archive_path(), std::string(2 * mib, 'a'));
  h.rooms[h.tmp.path()] = FolderRoom{data_need - mib, 1};
  EXPECT_EQ(note(update), "");
  std::filesystem::remove(h.archive_path());
  h.rooms[h.tmp.path()] = FolderRoom{data_need, 1};
  EXPECT_EQ(note(update), "");
  h.rooms[h.tmp.path()] = FolderRoom{1, 1};
  Json same = update;
  same["version"] = h.own_version;
  EXPECT_EQ(note(same), "");
  EXPECT_EQ(with_room_note(services, Json("not an object")), Json("not an object"));
  // Nothing is fetched, logged or recorded by a look.
  EXPECT_TRUE(server.seen().empty());
  EXPECT_TRUE(h.log_lines.empty());
  EXPECT_EQ(h.record(), HandOverRecord{});
}

// The same on a real nearly full disk: the data folder on a small file system of its own, its
// room read from the file system itself.
TEST(AutoUpdate, ADataFolderOnANearlyFullDiskFetchesNothing) {
  LoopbackServer server(serve_archive);
  Harness h;
  testing::SmallDisk small(h.tmp.path(), 4 << 20);
  if (!small.mounted()) GTEST_SKIP() << "this machine lets no test mount a small file system";
  h.publish(server);
  h.launcher_bytes = 3 << 20;
  auto services = h.services();
  services.folder_room = folder_room;
  services.data_room = [data = *services.data] { return data.room(); };
  const auto result = run_auto_update(services);
  EXPECT_EQ(outcome(result).rfind(R"({"noRoom":"The launcher cannot update itself: not enough )"
                                  "free space in " +
                                      h.tmp.path().string() + " (",
                                  0),
            0u)
      << outcome(result);
  ASSERT_EQ(h.log_lines.size(), 1u);
  EXPECT_EQ(
      h.log_lines[0].rfind("update.no_room " + h.tmp.path().string() + ": " +
                               std::to_string(kArchive.size() + (7 << 20)) + " bytes needed, ",
                           0),
      0u)
      << h.log_lines[0];
  EXPECT_TRUE(server.seen().empty());
  EXPECT_TRUE(h.events.empty());
}

// An archive that passed its checks cannot land (the disk filled meanwhile): nothing of it stays
// to keep the disk full, the update is not handed over, and the failure is logged once.
TEST(AutoUpdate, AnArchiveThatCannotLandLeavesNothingAndIsLogged) {
  static const std::string big = "PK" + std::string(2 << 20, 'a');
  LoopbackServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/zip");
  });
  Harness h;
  h.answer("update",
           Json{{"version", "1.10.0"}, {"sha256", sha256_hex(big)}, {"bytes", big.size()}});
  h.answer("download",
           Json{{"url", server.url("/launcher.zip")}, {"signature", test_key().sign_base64(big)}});
  testing::SmallDisk small(h.tmp.path(), 1 << 20);
  const uint64_t used = small.used();
  std::optional<testing::FileSizeCap> cap;
  if (!small.mounted()) cap.emplace(512 << 10);
  const auto result = run_auto_update(h.services());
  cap.reset();
  const std::string error =
      small.mounted() ? "No space left on device (os error 28)" : "File too large (os error 27)";
  EXPECT_EQ(outcome(result), "error: " + error);
  EXPECT_EQ(h.log_lines,
            std::vector<std::string>{"update.not_written launcher-update.zip: " + error});
  EXPECT_FALSE(std::filesystem::exists(h.archive_path()));
  EXPECT_FALSE(std::filesystem::exists(h.tmp.path() / "launcher-update.pending"));
  EXPECT_EQ(small.used(), used);
  EXPECT_EQ(h.events, (std::vector<Json>{kProgressDownload, kIdle}));
  EXPECT_TRUE(h.started_program.empty());
  EXPECT_FALSE(h.exit_code);
}

TEST(AutoUpdate, LargestSizeIsAccepted) {
  LoopbackServer server(serve_archive);
  Harness h;
  h.publish(server);
  h.answer_of("update")["bytes"] = 536870912;
  auto result = run_auto_update(h.services());
  EXPECT_EQ(outcome(result), "error: Checksum cập nhật không khớp.");
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST(AutoUpdate, DownloadFailuresComeBetweenProgressAndIdle) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::function<void(Harness&, const LoopbackServer&)> change;
    std::string error;  // "%" stands for the download address
  };
  auto nothing = [](Harness&, const LoopbackServer&) {};
  const Case cases[] = {
      {"404", 404, "gone", nothing, "HTTP status client error (404 Not Found) for url (%)"},
      {"500", 500, "", nothing, "HTTP status server error (500 Internal Server Error) for url (%)"},
      {"302 is final", 302, "short", nothing, "Checksum cập nhật không khớp."},
      {"too long", 200, kArchive + std::string(100, 'x'), nothing, "Checksum cập nhật không khớp."},
      {"too short", 200, kArchive.substr(1), nothing, "Checksum cập nhật không khớp."},
      {"digest differs", 200, std::string(kArchive.size(), 'z'), nothing,
       "Checksum cập nhật không khớp."},
      {"signed by another key", 200, kArchive,
       [](Harness& h, const LoopbackServer&) {
         h.answer_of("download")["signature"] = test_key().sign_base64("something else");
       },
       "Invalid update signature"},
      {"empty url", 200, kArchive,
       [](Harness& h, const LoopbackServer&) { h.answer_of("download")["url"] = ""; },
       "builder error"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (c.status == 302) res.set_header("Location", "/elsewhere");
      res.set_content(c.body, "application/zip");
    });
    Harness h;
    h.publish(server);
    c.change(h, server);
    auto result = run_auto_update(h.services());
    std::string expected = c.error;
    if (auto at = expected.find('%'); at != std::string::npos)
      expected.replace(at, 1, server.url("/launcher.zip"));
    EXPECT_EQ(outcome(result), "error: " + expected) << c.name;
    EXPECT_EQ(h.events, (std::vector<Json>{kProgressDownload, kIdle})) << c.name;
    EXPECT_FALSE(std::filesystem::exists(h.archive_path())) << c.name;
    EXPECT_EQ(h.stops, 0) << c.name;
    EXPECT_FALSE(h.exit_code) << c.name;
    // Logged once with its reason: an archive that fails its checks as refused (its version is
    // held), any other failure as a failed update.
    ASSERT_EQ(h.log_lines.size(), 1u) << c.name;
    EXPECT_TRUE(h.log_lines[0] == "update.failed 1.10.0: " + expected ||
                h.log_lines[0].starts_with("update.refused 1.10.0: "))
        << c.name << ": " << h.log_lines[0];
  }
}

// A download that fails is logged with its reason, once: the check comes again every ten
// minutes, and the same failure then is not logged again; another failure is, and so is the
// same one after a check that did not fail.
TEST(AutoUpdate, AFailedDownloadIsLoggedOncePerFailure) {
  std::atomic<int> status{503};
  LoopbackServer server([&status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(status == 200 ? kArchive : std::string("busy"), "application/zip");
  });
  Harness h;
  h.publish(server);
  const std::string url = server.url("/launcher.zip");
  const std::string unavailable =
      "update.failed 1.10.0: HTTP status server error (503 Service "
      "Unavailable) for url (" +
      url + ")";
  const std::string gone =
      "update.failed 1.10.0: HTTP status client error (404 Not Found) for url (" + url + ")";
  auto check = [&](int answered) {
    status = answered;
    return outcome(run_auto_update(h.services()));
  };
  EXPECT_EQ(check(503).rfind("error: ", 0), 0u);
  EXPECT_EQ(check(503).rfind("error: ", 0), 0u);
  EXPECT_EQ(h.log_lines, std::vector<std::string>{unavailable});
  check(404);
  check(404);
  EXPECT_EQ(h.log_lines, (std::vector<std::string>{unavailable, gone}));
  EXPECT_EQ(check(200), R"({"updating":true})");
  // The launcher after it settled that hand-over.
  ASSERT_TRUE(write_hand_over_record(testing::data_folder_at(h.tmp.path()), {}).ok());
  check(503);
  EXPECT_EQ(h.log_lines, (std::vector<std::string>{unavailable, gone, unavailable}));
  EXPECT_EQ(server.seen().size(), 6u);
}

TEST(AutoUpdate, NoResponseHeadFailsWithTheSendError) {
  testing::SilentServer silent;
  LoopbackServer unused([](const httplib::Request&, httplib::Response&) {});
  Harness h;
  h.publish(unused);
  h.answer_of("download")["url"] = silent.url("/launcher.zip");
  auto services = h.services();
  // Each look at the clock finds 5 s gone: the 30 s without a byte pass in a few looks.
  auto clock = std::make_shared<FakeClock>();
  services.clock = [clock] {
    clock->advance(5s);
    return clock->now();
  };
  services.download_stall_limit = 30s;
  auto result = run_auto_update(services);
  EXPECT_EQ(outcome(result),
            "error: error sending request for url (" + silent.url("/launcher.zip") + ")");
  EXPECT_EQ(h.events, (std::vector<Json>{kProgressDownload, kIdle}));
  EXPECT_EQ(h.log_lines, std::vector<std::string>{"update.failed 1.10.0: error sending request "
                                                  "for url (" +
                                                  silent.url("/launcher.zip") + ")"});
}

TEST(AutoUpdate, VerifiedDownloadHandsOverToTheUpdater) {
  LoopbackServer server(serve_archive);
  Harness h;
  h.publish(server);
  // Links planted at both names are replaced; the files they point to stay as they were.
  TempFolder outside;
  for (const auto& at : {h.archive_path(), h.script_path()}) {
    testing::write_file(outside.path() / at.filename(), "outside");
    std::filesystem::create_symlink(outside.path() / at.filename(), at);
  }
  // The outcome and confirmation of an earlier hand-over are no longer there for the next
  // launcher or the updater to misread.
  testing::write_file(h.result_path(), "OK\n");
  testing::write_file(h.tmp.path() / "update-confirmation.txt", "4242 1.10.0\n");
  auto result = run_auto_update(h.services());
  ASSERT_EQ(outcome(result), R"({"updating":true})");
  EXPECT_FALSE(std::filesystem::exists(h.result_path()));
  EXPECT_FALSE(std::filesystem::exists(h.tmp.path() / "update-confirmation.txt"));
  // The updater is given the data folder's update turn (the install folder here is not real).
  EXPECT_EQ(h.passed_fds, 1u);
  EXPECT_FALSE(try_lock_file(h.tmp.path(), kUpdateLockName).held_elsewhere)
      << "the launcher itself lets the turn go";
  EXPECT_EQ(h.record(), (HandOverRecord{"1.10.0", ""}));
  EXPECT_EQ(h.install_folder_checked,
            std::vector<std::filesystem::path>{std::filesystem::path("/opt/ombrevale")});
  for (const auto& at : {h.archive_path(), h.script_path()}) {
    EXPECT_EQ(read_file(outside.path() / at.filename()), "outside");
    EXPECT_FALSE(std::filesystem::is_symlink(at));
  }

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Accept"), "*/*");
  EXPECT_FALSE(seen[0].has_header("User-Agent"));

  EXPECT_EQ(read_file(h.archive_path()), kArchive);
  EXPECT_EQ(read_file(h.script_path()), std::string(updater_script_sh()));
  EXPECT_EQ(h.started_program, std::filesystem::path("/bin/sh"));
  EXPECT_EQ(h.started_args,
            (std::vector<std::string>{
                h.script_path().string(), "-Archive", h.archive_path().string(), "-Destination",
                "/opt/ombrevale", "-LauncherId", "4242", "-StateDirectory", h.tmp.path().string(),
                "-Launcher", "/opt/ombrevale/OmbrevaleLauncher.exe"}));
  EXPECT_EQ(h.exit_code, 0);
  const std::vector<std::string> order = {"engine update",
                                          "engine download",
                                          "check install folder",
                                          "event " + kProgressDownload.dump(),
                                          "stop",
                                          "start",
                                          "exit 0",
                                          "event " + kIdle.dump()};
  EXPECT_EQ(h.log, order);
  EXPECT_TRUE(h.log_lines.empty());
}

TEST(AutoUpdate, HandOverFailures) {
  // What cannot be set aside at a name the hand-over writes: a drive mounted there.
  std::vector<std::unique_ptr<testing::MountedEntry>> mounts;
  const auto mount_at = [&mounts](const std::filesystem::path& at) {
    mounts.push_back(std::make_unique<testing::MountedEntry>(at));
    return mounts.back()->mounted();
  };
  const auto refused = [](const std::filesystem::path& at) {
    return at.string() + " is not a plain file of your own; nothing was changed";
  };
  struct Case {
    const char* name;
    // False: the case cannot be made here (no mounting).
    std::function<bool(Harness&)> change;
    std::function<std::string(Harness&)> expected;
    bool archive_written;
    int stops;
    std::function<std::vector<std::string>(Harness&)> log_lines = {};
  };
  const Case cases[] = {
      {"game started during the download",
       [](Harness& h) {
         h.game_status = {Json{{"running", false}}, Json{{"running", true}}};
         return true;
       },
       [](Harness&) { return std::string(R"({"deferred":true})"); }, false, 0,
       [](Harness&) { return std::vector<std::string>{"update.deferred game_running"}; }},
      // Neither leaves a part of a file or the archive behind, and the answer names what stands
      // in the way.
      {"archive cannot be written", [&](Harness& h) { return mount_at(h.archive_path()); },
       [&](Harness& h) { return "error: " + refused(h.archive_path()); }, false, 0,
       [&](Harness& h) {
         return std::vector<std::string>{"update.not_written launcher-update.zip: " +
                                         refused(h.archive_path())};
       }},
      {"script cannot be written", [&](Harness& h) { return mount_at(h.script_path()); },
       [&](Harness& h) { return "error: " + refused(h.script_path()); }, false, 0,
       [&](Harness& h) {
         return std::vector<std::string>{"update.not_written update-native.sh: " +
                                         refused(h.script_path())};
       }},
      {"engine lock poisoned",
       [](Harness& h) {
         h.answer("stop", Json());
         return true;
       },
       [](Harness&) { return std::string(); }, true, 1,
       [](Harness&) {
         return std::vector<std::string>{
             "update.failed 1.10.0: poisoned lock: another task failed inside"};
       }},
      {"the record of the hand-over cannot be written",
       [&](Harness& h) { return mount_at(h.tmp.path() / "update-state.json"); },
       [&](Harness& h) { return "error: " + refused(h.tmp.path() / "update-state.json"); }, true, 1,
       [&](Harness& h) {
         return std::vector<std::string>{"update.failed 1.10.0: " +
                                         refused(h.tmp.path() / "update-state.json")};
       }},
  };
  for (const auto& c : cases) {
    LoopbackServer server(serve_archive);
    Harness h;
    h.publish(server);
    if (!c.change(h)) continue;
    auto services = h.services();
    std::string expected = c.expected(h);
    if (std::string(c.name) == "engine lock poisoned") {
      services.stop_engine = [&h]() -> Status {
        ++h.stops;
        return fail("poisoned lock: another task failed inside");
      };
      expected = "error: poisoned lock: another task failed inside";
    }
    auto result = run_auto_update(services);
    EXPECT_EQ(outcome(result), expected) << c.name;
    EXPECT_EQ(h.events, (std::vector<Json>{kProgressDownload, kIdle})) << c.name;
    EXPECT_EQ(std::filesystem::is_regular_file(h.archive_path()), c.archive_written) << c.name;
    EXPECT_FALSE(std::filesystem::exists(h.tmp.path() / "launcher-update.pending")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(h.tmp.path() / "update-native.pending")) << c.name;
    EXPECT_EQ(h.log_lines, c.log_lines ? c.log_lines(h) : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(h.stops, c.stops) << c.name;
    EXPECT_FALSE(h.exit_code) << c.name;
    EXPECT_TRUE(h.started_program.empty()) << c.name;
    mounts.clear();
  }
}

TEST(AutoUpdate, AnUpdaterThatCannotStartLeavesNoHandOverRecorded) {
  LoopbackServer server(serve_archive);
  Harness h;
  h.publish(server);
  ASSERT_TRUE(write_hand_over_record(testing::data_folder_at(h.tmp.path()), {"", "1.9.0"}).ok());
  auto services = h.services();
  services.start_detached = [](const std::filesystem::path&, const std::vector<std::string>&,
                               const std::vector<int>&) {
    return Status(fail("No such file or directory (os error 2)"));
  };
  auto result = run_auto_update(services);
  EXPECT_EQ(outcome(result), "error: No such file or directory (os error 2)");
  EXPECT_EQ(h.record(), (HandOverRecord{"", "1.9.0"}));
  EXPECT_FALSE(h.exit_code);
}

// The whole round as a player meets it: a version that could not be put in place is not handed
// over again by the automatic check, in this run or the next start; the player's own check or a
// newer version lets it try once more.
TEST(AutoUpdate, AHeldVersionIsNotHandedOverAgainByItself) {
  LoopbackServer server(serve_archive);
  Harness h;
  h.publish(server);
  h.install_folder = fail("Permission denied (os error 13)");
  ASSERT_FALSE(run_auto_update(h.services()).ok());

  // Later ticks, and a launcher started again: the client is looked after, nothing downloaded.
  h.install_folder = {};
  for (int tick = 0; tick < 2; ++tick) {
    h.operations.clear();
    EXPECT_EQ(outcome(run_auto_update(h.services())), R"({"current":true})");
    EXPECT_EQ(h.operations, (std::vector<std::string>{"update", "steam_status", "client_check"}));
  }
  EXPECT_TRUE(server.seen().empty());

  release_held_version(testing::data_folder_at(h.tmp.path()));
  EXPECT_EQ(outcome(run_auto_update(h.services())), R"({"updating":true})");
  EXPECT_EQ(server.seen().size(), 1u);

  // A newer version than the one held is tried at once.
  Harness n;
  n.publish(server);
  ASSERT_TRUE(write_hand_over_record(testing::data_folder_at(n.tmp.path()), {"", "1.9.0"}).ok());
  EXPECT_EQ(outcome(run_auto_update(n.services())), R"({"updating":true})");
}

// The launcher started after a hand-over reads the updater's outcome once: it logs it, and holds
// the version back when the launcher that runs is still older than it.
TEST(AutoUpdate, TheNextLauncherSettlesTheLastHandOver) {
  struct Case {
    const char* name;
    HandOverRecord before;
    std::optional<std::string> result;  // update-result.txt; nothing: none written
    std::string own_version;
    std::optional<std::string> confirmation;  // update-confirmation.txt
    bool at_start;
    std::vector<std::string> log_lines;
    HandOverRecord after;
    // The running launcher is the file at its path (the old one, intact in its place).
    bool in_place = false;
  };
  const Case cases[] = {
      {"the new launcher, once the updater wrote OK",
       {"1.10.0", ""},
       "OK\n",
       "1.10.0",
       "5151 1.10.0\n",
       true,
       {"update.result OK"},
       {"", ""}},
      {"the old launcher put back",
       {"1.10.0", ""},
       "Missing update file OmbrevaleLauncher.exe\n",
       "1.4.2",
       std::nullopt,
       true,
       {"update.result Missing update file OmbrevaleLauncher.exe", "update.held 1.10.0"},
       {"", "1.10.0"}},
      {"the old launcher put back after the new one confirmed too late",
       {"1.10.0", ""},
       "The new launcher did not show its page within 60 seconds. The previous launcher was put "
       "back.\n",
       "1.4.2",
       "5151 1.10.0\n",
       true,
       {"update.result The new launcher did not show its page within 60 seconds. The previous "
        "launcher was put back.",
        "update.held 1.10.0"},
       {"", "1.10.0"}},
      {"a release whose launcher still calls itself older",
       {"1.10.0", ""},
       "OK\n",
       "1.4.2",
       "5151 1.4.2\n",
       true,
       {"update.result OK", "update.held 1.10.0"},
       {"", "1.10.0"}},
      {"another launcher, still of the old version, reads the new one's outcome",
       {"1.10.0", ""},
       "OK\n",
       "1.4.2",
       "5151 1.10.0\n",
       false,
       {"update.result OK"},
       {"", ""}},
      // The Windows updater ends its lines with a carriage return, and marks a failure's text as
      // UTF-8.
      {"another launcher, still of the old version, reads the Windows updater's OK",
       {"1.10.0", ""},
       "OK\r\n",
       "1.4.2",
       "5151 1.10.0\n",
       false,
       {"update.result OK"},
       {"", ""}},
      {"the Windows updater's new launcher was ended from outside",
       {"1.10.0", ""},
       "\xEF\xBB\xBFThe new launcher was ended from outside before it showed its page (exit "
       "status -1073741510). The previous launcher was put back.\r\n",
       "1.4.2",
       std::nullopt,
       true,
       {"update.result The new launcher was ended from outside before it showed its page (exit "
        "status -1073741510). The previous launcher was put back."},
       {"", "", "1.10.0"}},
      // A close before the page showed is an end from outside too: tried once more, then held.
      {"the Windows updater's new launcher had its window closed",
       {"1.10.0", ""},
       "\xEF\xBB\xBFThe new launcher's window was closed before it showed its page. The previous "
       "launcher was put back.\r\n",
       "1.4.2",
       std::nullopt,
       true,
       {"update.result The new launcher's window was closed before it showed its page. The "
        "previous launcher was put back."},
       {"", "", "1.10.0"}},
      {"the Windows updater's new launcher had its window closed, after one ended from outside",
       {"1.10.0", "", "1.10.0"},
       "\xEF\xBB\xBFThe new launcher's window was closed before it showed its page. The previous "
       "launcher was put back.\r\n",
       "1.4.2",
       std::nullopt,
       true,
       {"update.result The new launcher's window was closed before it showed its page. The "
        "previous launcher was put back.",
        "update.held 1.10.0"},
       {"", "1.10.0"}},
      {"the updater of an earlier version is still checking the new launcher",
       {"1.10.0", ""},
       std::nullopt,
       "1.10.0",
       std::nullopt,
       true,
       {},
       {"1.10.0", ""}},
      {"the updater left no outcome",
       {"1.10.0", ""},
       std::nullopt,
       "1.4.2",
       std::nullopt,
       false,
       {"update.result_missing", "update.held 1.10.0"},
       {"", "1.10.0"}},
      // A killed updater is no failed build: the old launcher in place tries once more.
      {"the updater left no outcome, the old launcher in its place",
       {"1.10.0", ""},
       std::nullopt,
       "1.4.2",
       std::nullopt,
       false,
       {"update.result_missing"},
       {"", "", "1.10.0"},
       true},
      {"the second try left no outcome either",
       {"1.10.0", "", "1.10.0"},
       std::nullopt,
       "1.4.2",
       std::nullopt,
       false,
       {"update.result_missing", "update.held 1.10.0"},
       {"", "1.10.0"},
       true},
      {"a newer version's updater left no outcome after an earlier one's did",
       {"1.11.0", "", "1.10.0"},
       std::nullopt,
       "1.4.2",
       std::nullopt,
       false,
       {"update.result_missing"},
       {"", "", "1.11.0"},
       true},
      {"the second try failed with an outcome",
       {"1.10.0", "", "1.10.0"},
       "Missing update file OmbrevaleLauncher.exe\n",
       "1.4.2",
       std::nullopt,
       false,
       {"update.result Missing update file OmbrevaleLauncher.exe", "update.held 1.10.0"},
       {"", "1.10.0"},
       true},
      {"the second try was kept",
       {"1.10.0", "", "1.10.0"},
       "OK\n",
       "1.10.0",
       "5151 1.10.0\n",
       false,
       {"update.result OK"},
       {"", ""},
       true},
      {"the new launcher confirmed, then the updater could not write OK",
       {"1.10.0", ""},
       std::nullopt,
       "1.4.2",
       "5151 1.10.0\n",
       false,
       {"update.result_missing"},
       {"", ""}},
      // The new launcher takes the launcher's name only once it confirmed: an updater killed
      // in between left the old one there, which tries once more.
      {"the new launcher confirmed, the updater was killed before it took the name",
       {"1.10.0", ""},
       std::nullopt,
       "1.4.2",
       "5151 1.10.0\n",
       false,
       {"update.result_missing"},
       {"", "", "1.10.0"},
       true},
      {"the new launcher took the name, then the updater was killed",
       {"1.10.0", ""},
       std::nullopt,
       "1.10.0",
       "5151 1.10.0\n",
       false,
       {"update.result_missing"},
       {"", ""},
       true},
      {"the new launcher runs though no outcome was written",
       {"1.10.0", "1.9.0"},
       std::nullopt,
       "1.10.0",
       std::nullopt,
       false,
       {"update.result_missing"},
       {"", "1.9.0"}},
      {"an outcome of several lines and stray bytes",
       {"1.10.0", ""},
       "unzip:  cannot find\r\nzipfile \xff directory\n",
       "1.4.2",
       std::nullopt,
       true,
       {"update.result unzip:  cannot find  zipfile \xEF\xBF\xBD directory", "update.held 1.10.0"},
       {"", "1.10.0"}},
      {"nothing handed over", {"", ""}, "OK\n", "1.4.2", std::nullopt, false, {}, {"", ""}},
  };
  for (const auto& c : cases) {
    Harness h;
    if (!c.before.handed_over.empty() || !c.before.held.empty()) {
      ASSERT_TRUE(write_hand_over_record(testing::data_folder_at(h.tmp.path()), c.before).ok())
          << c.name;
    }
    if (c.result) testing::write_file(h.result_path(), *c.result);
    const auto confirmation = h.tmp.path() / "update-confirmation.txt";
    if (c.confirmation) testing::write_file(confirmation, *c.confirmation);
    settle_last_hand_over(
        testing::data_folder_at(h.tmp.path()), c.own_version, c.at_start,
        [&h](std::string_view line) { h.log_lines.emplace_back(line); },
        c.in_place ? h.exe_path.value() : std::filesystem::path());
    EXPECT_EQ(h.log_lines, c.log_lines) << c.name;
    EXPECT_EQ(h.record(), c.after) << c.name;
    // The outcome stays for people to read; the confirmation goes with the hand-over.
    EXPECT_EQ(std::filesystem::exists(h.result_path()), c.result.has_value()) << c.name;
    EXPECT_EQ(std::filesystem::exists(confirmation),
              c.confirmation.has_value() && !h.record().handed_over.empty())
        << c.name;
  }
}

// The folders killed updaters left in the install folder go with the install folder's update
// turn held from before the first to after the last: an updater started meanwhile finds the
// turn taken and leaves the update, and its folder, alone. While another holds the turn nothing
// goes; where the install folder is the data folder, whose turn this launcher holds, they go.
TEST(AutoUpdate, TheInstallFolderTurnIsHeldWhileWorkFoldersAreRemoved) {
  namespace fs = std::filesystem;
  TempFolder install;
  auto leave = [&install] {
    fs::create_directories(install.path() / ".ombrevale-update-work.k1LLed0n");
    testing::write_file(install.path() / ".ombrevale-update-work.k1LLed0n" / "new", "new");
  };
  std::vector<bool> taken;  // whether the turn was taken, looked at before and after the removal
  auto removal = [&taken](const fs::path& dir) {
    taken.push_back(try_lock_file(dir, kUpdateLockName).held_elsewhere);
    const int removed = remove_update_work_folders(dir);
    taken.push_back(try_lock_file(dir, kUpdateLockName).held_elsewhere);
    return removed;
  };
  leave();
  EXPECT_EQ(remove_left_work_folders(install.path(), false, removal), 1);
  EXPECT_EQ(taken, (std::vector<bool>{true, true}));
  EXPECT_FALSE(try_lock_file(install.path(), kUpdateLockName).held_elsewhere) << "let go after";

  leave();
  taken.clear();
  {
    LockFileTry updater = try_lock_file(install.path(), kUpdateLockName);
    ASSERT_TRUE(updater.fd.valid());
    EXPECT_EQ(remove_left_work_folders(install.path(), false, removal), 0);
    EXPECT_TRUE(taken.empty());
    EXPECT_TRUE(fs::exists(install.path() / ".ombrevale-update-work.k1LLed0n"));
    // This launcher's own turn (the install folder is its data folder).
    EXPECT_EQ(remove_left_work_folders(install.path(), true), 1);
  }
  EXPECT_FALSE(fs::exists(install.path() / ".ombrevale-update-work.k1LLed0n"));
}

// What a killed updater left (a logout, a shutdown, an out-of-memory kill: it wrote no outcome):
// its staged copy, a backup of the launcher it had not replaced yet, its folder in the install
// folder with a copy of the new launcher, and the archive.
void leave_killed_updater_behind(const Harness& h, const std::filesystem::path& launcher) {
  namespace fs = std::filesystem;
  const fs::path stage = h.tmp.path() / "update-stage-20250101-101010";
  const fs::path backup = h.tmp.path() / "before-update-20250101-101011";
  fs::create_directories(stage);
  fs::create_directories(backup);
  testing::write_file(stage / "OmbrevaleLauncher.exe", "the new launcher");
  fs::copy_file(launcher, backup / "OmbrevaleLauncher.exe", fs::copy_options::overwrite_existing);
  fs::last_write_time(backup / "OmbrevaleLauncher.exe", fs::last_write_time(launcher));
  const fs::path work = launcher.parent_path() / ".ombrevale-update-work.k1LLed0n";
  fs::create_directories(work);
  testing::write_file(work / "new", "the new launcher");
  testing::write_file(h.archive_path(), kArchive);
}

// An updater killed before it wrote an outcome, with the old launcher intact in its place: the
// next check tries the version again, once, with what the killed run left gone first; when that
// run is killed too, the version is held as after a failed build, and what it left goes as well.
// An older update's backup, and another account's folder in a shared install folder, stay.
TEST(AutoUpdate, AKilledUpdaterIsTriedOnceMoreAndWhatItLeftGoes) {
  namespace fs = std::filesystem;
  LoopbackServer server(serve_archive);
  TempFolder install;
  Harness h;
  h.publish(server);
  h.exe_path = install.path() / "OmbrevaleLauncher.exe";
  testing::write_file(h.exe_path.value(), "the old launcher, in its place");
  const fs::path older = h.tmp.path() / "before-update-20240101-000000";
  fs::create_directories(older);
  testing::write_file(older / "OmbrevaleLauncher.exe", "the launcher before the last update");
  const fs::path theirs = install.path() / ".ombrevale-update-work.another1";
  fs::create_directories(theirs);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  }
  auto update_names = [&h] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(h.tmp.path())) {
      const std::string name = e.path().filename();
      if (name.starts_with("update-stage-") || name.starts_with("before-update-"))
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  auto work_folders = [&install] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install.path())) {
      const std::string name = e.path().filename();
      if (name.starts_with(".ombrevale-update-work.")) names.push_back(name);
    }
    return names;
  };

  ASSERT_EQ(outcome(run_auto_update(h.services())), R"({"updating":true})");
  leave_killed_updater_behind(h, h.exe_path.value());
  // The player starts the old launcher again; its check tries once more.
  EXPECT_EQ(outcome(run_auto_update(h.services())), R"({"updating":true})");
  EXPECT_EQ(server.seen().size(), 2u);
  EXPECT_EQ(h.log_lines, std::vector<std::string>{"update.result_missing"});
  EXPECT_EQ(h.record(), (HandOverRecord{"1.10.0", "", "1.10.0"}));
  EXPECT_EQ(update_names(), std::vector<std::string>{older.filename()});
  EXPECT_EQ(work_folders(), std::vector<std::string>{theirs.filename()});

  // Killed again: held, fetched no more, and nothing of it stays.
  leave_killed_updater_behind(h, h.exe_path.value());
  h.operations.clear();
  EXPECT_EQ(outcome(run_auto_update(h.services())), R"({"current":true})");
  EXPECT_EQ(h.operations, (std::vector<std::string>{"update", "steam_status", "client_check"}));
  EXPECT_EQ(server.seen().size(), 2u);
  EXPECT_EQ(h.log_lines, (std::vector<std::string>{"update.result_missing", "update.result_missing",
                                                   "update.held 1.10.0"}));
  EXPECT_EQ(h.record(), (HandOverRecord{"", "1.10.0"}));
  EXPECT_EQ(update_names(), std::vector<std::string>{older.filename()});
  EXPECT_EQ(work_folders(), std::vector<std::string>{theirs.filename()});
  EXPECT_FALSE(fs::exists(h.archive_path()));
  EXPECT_EQ(read_file(older / "OmbrevaleLauncher.exe"), "the launcher before the last update");
}

// The folder a killed updater left in a nearly full install folder, with its copy of the new
// launcher: without it the new launcher has room. The next check removes it and fetches, rather
// than finding no room at every check for good. On a small file system of its own.
TEST(AutoUpdate, AFolderAKilledUpdaterLeftOnASmallInstallDiskIsRoomForTheNextUpdate) {
  namespace fs = std::filesystem;
  const uint64_t mib = 1 << 20;
  LoopbackServer server(serve_archive);
  TempFolder base;
  const fs::path install = base.path() / "install";
  testing::SmallDisk small(install, 4 * mib);
  if (!small.mounted()) GTEST_SKIP() << "this machine lets no test mount a small file system";
  Harness h;
  h.publish(server);
  h.exe_path = install / "OmbrevaleLauncher.exe";
  h.launcher_bytes = mib;
  testing::write_file(h.exe_path.value(), std::string(mib, 'L'));
  const fs::path work = install / ".ombrevale-update-work.k1LLed0n";
  fs::create_directories(work);
  testing::write_file(work / "new", std::string(5 * mib / 2, 'N'));
  // The new launcher and the margin (2 MiB) do not fit beside it.
  ASSERT_LT(folder_room(install).value().free_bytes, 2 * mib);
  auto services = h.services();
  services.folder_room = folder_room;
  EXPECT_EQ(outcome(run_auto_update(services)), R"({"updating":true})");
  EXPECT_EQ(server.seen().size(), 1u);
  EXPECT_TRUE(h.log_lines.empty()) << h.log_lines.front();
  EXPECT_FALSE(fs::exists(work));
}

// A second launcher on the data folder reads nothing of a hand-over while its updater runs (it
// holds the update turn): not at its start, not at its checks. Once the updater has ended,
// whichever launcher looks first settles it, once.
TEST(AutoUpdate, NoOutcomeIsReadWhileTheUpdaterRuns) {
  Harness h;
  ASSERT_TRUE(write_hand_over_record(testing::data_folder_at(h.tmp.path()), {"1.10.0", ""}).ok());
  auto log = [&h](std::string_view line) { h.log_lines.emplace_back(line); };
  {
    LockFileTry updater = try_lock_file(h.tmp.path(), kUpdateLockName);
    ASSERT_TRUE(updater.fd.valid());
    for (bool at_start : {true, false})
      settle_last_hand_over(testing::data_folder_at(h.tmp.path()), "1.4.2", at_start, log);
    EXPECT_TRUE(h.log_lines.empty());
    EXPECT_EQ(h.record(), (HandOverRecord{"1.10.0", ""}));
    // The new launcher it started says it shows its page, and the updater writes OK.
    auto told = ToldFile::told((h.tmp.path() / "update-confirmation.txt").string(),
                               DataFile::UpdateConfirmation);
    ASSERT_TRUE(told && confirm_page_shown(*told, 5151, "1.10.0").ok());
    testing::write_file(h.result_path(), "OK\n");
  }
  // The old window reads it first: nothing is held.
  settle_last_hand_over(testing::data_folder_at(h.tmp.path()), "1.4.2", false, log);
  settle_last_hand_over(testing::data_folder_at(h.tmp.path()), "1.10.0", false, log);
  EXPECT_EQ(h.log_lines, std::vector<std::string>{"update.result OK"});
  EXPECT_EQ(h.record(), HandOverRecord{});
}

// The launcher an updater started confirms in the file it was given, with its own process id
// (the one the updater waits for) and version; the outcome is later read as that version's.
TEST(AutoUpdate, TheConfirmationNamesTheLauncherThatShowsItsPage) {
  Harness h;
  const auto confirmation = h.tmp.path() / "update-confirmation.txt";
  auto told = ToldFile::told(confirmation.string(), DataFile::UpdateConfirmation);
  ASSERT_TRUE(told);
  ASSERT_TRUE(confirm_page_shown(*told, 5151, "1.10.0").ok());
  EXPECT_EQ(read_file(confirmation), "5151 1.10.0\n");
  // A folder in the way is set aside (and told in the log), never written into.
  std::filesystem::remove(confirmation);
  std::filesystem::create_directory(confirmation);
  ASSERT_TRUE(confirm_page_shown(*told, 5151, "1.10.0").ok());
  EXPECT_EQ(read_file(confirmation), "5151 1.10.0\n");
  // A data folder that is gone: the failure is told (the shell logs it).
  auto gone = ToldFile::told((h.tmp.path() / "gone" / "update-confirmation.txt").string(),
                             DataFile::UpdateConfirmation);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(confirm_page_shown(*gone, 5151, "1.10.0").ok());
}

// A window left open from before an update that is already in place leaves it alone: it does
// not fetch the version that now runs beside it again.
TEST(AutoUpdate, AWindowOlderThanTheLauncherInPlaceDoesNotUpdateAgain) {
  LoopbackServer server(serve_archive);
  Harness h;
  h.publish(server);
  auto services = h.services();
  services.launcher_replaced = [](const std::filesystem::path& exe) {
    return exe == "/opt/ombrevale/OmbrevaleLauncher.exe";
  };
  EXPECT_EQ(outcome(run_auto_update(services)), R"({"deferred":true})");
  EXPECT_TRUE(server.seen().empty());
  EXPECT_TRUE(h.events.empty());
  EXPECT_EQ(h.record(), HandOverRecord{});

  // The check itself: this test program is the one at its path; a copy of it is not.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_FALSE(launcher_replaced_on_disk(self));
  std::filesystem::copy_file(self, h.tmp.path() / "copy");
  EXPECT_TRUE(launcher_replaced_on_disk(h.tmp.path() / "copy"));
  EXPECT_TRUE(launcher_replaced_on_disk(h.tmp.path() / "gone"));
}

// Two launchers on one data folder find the same newer version: the one that has the update
// turn downloads and hands over; the other leaves the update to it, fetching nothing, until the
// turn is free again.
TEST(AutoUpdate, OnlyOneLauncherUpdatesADataFolderAtATime) {
  LoopbackServer server(serve_archive);
  Harness h;
  h.publish(server);
  {
    LockFileTry other = try_lock_file(h.tmp.path(), kUpdateLockName);
    ASSERT_TRUE(other.fd.valid());
    EXPECT_EQ(outcome(run_auto_update(h.services())), R"({"deferred":true})");
    EXPECT_TRUE(server.seen().empty());
    EXPECT_TRUE(h.events.empty());
    EXPECT_FALSE(h.exit_code);
    EXPECT_EQ(h.record(), HandOverRecord{});
  }
  EXPECT_EQ(outcome(run_auto_update(h.services())), R"({"updating":true})");
  EXPECT_EQ(server.seen().size(), 1u);
}

// One install folder under two data folders (the live and the test channel): the install
// folder's turn keeps their updaters apart too.
TEST(AutoUpdate, OnlyOneLauncherUpdatesAnInstallFolderAtATime) {
  LoopbackServer server(serve_archive);
  TempFolder install;
  Harness h;
  h.publish(server);
  h.exe_path = install.path() / "OmbrevaleLauncher.exe";
  {
    LockFileTry other = try_lock_file(install.path(), kUpdateLockName);
    ASSERT_TRUE(other.fd.valid());
    EXPECT_EQ(outcome(run_auto_update(h.services())), R"({"deferred":true})");
    EXPECT_TRUE(server.seen().empty());
  }
  EXPECT_EQ(outcome(run_auto_update(h.services())), R"({"updating":true})");
  EXPECT_EQ(h.passed_fds, 2u);
}

// An archive that fails its checks is told once in the log, with the reason, and its version is
// held as a failed hand-over's is: the next checks do not fetch it again; a newer version or the
// player's own check does.
TEST(AutoUpdate, ARefusedArchiveIsLoggedOnceAndNotFetchedAgain) {
  struct Case {
    const char* name;
    std::string body;
    bool other_signature;
    std::string answer;
    std::string line;
  };
  const Case cases[] = {
      {"wrongly signed", kArchive, true, "Invalid update signature",
       "update.refused 1.10.0: its signature does not verify with the launcher's key"},
      {"digest differs", std::string(kArchive.size(), 'z'), false, "Checksum cập nhật không khớp.",
       "update.refused 1.10.0: its SHA-256 is not the published one"},
      {"too short", kArchive.substr(3), false, "Checksum cập nhật không khớp.",
       "update.refused 1.10.0: the archive has " + std::to_string(kArchive.size() - 3) +
           " bytes, not the " + std::to_string(kArchive.size()) + " published"},
      {"too long", kArchive + "more", false, "Checksum cập nhật không khớp.",
       "update.refused 1.10.0: the archive is larger than the " + std::to_string(kArchive.size()) +
           " bytes published"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&c](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.body, "application/zip");
    });
    Harness h;
    h.publish(server);
    if (c.other_signature) h.answer_of("download")["signature"] = test_key().sign_base64("other");
    EXPECT_EQ(outcome(run_auto_update(h.services())), "error: " + c.answer) << c.name;
    EXPECT_EQ(h.log_lines, std::vector<std::string>{c.line}) << c.name;
    EXPECT_EQ(h.record(), (HandOverRecord{"", "1.10.0"})) << c.name;
    EXPECT_FALSE(std::filesystem::exists(h.archive_path())) << c.name;
    for (int tick = 0; tick < 2; ++tick) {
      EXPECT_EQ(outcome(run_auto_update(h.services())), R"({"current":true})") << c.name;
    }
    EXPECT_EQ(server.seen().size(), 1u) << c.name;
    EXPECT_EQ(h.log_lines.size(), 1u) << c.name;

    release_held_version(testing::data_folder_at(h.tmp.path()));
    EXPECT_EQ(outcome(run_auto_update(h.services())), "error: " + c.answer) << c.name;
    EXPECT_EQ(server.seen().size(), 2u) << c.name;
  }
}

TEST(AutoUpdate, AFailedHandOverIsSettledBeforeTheNextCheck) {
  LoopbackServer server(serve_archive);
  Harness h;
  h.publish(server);
  ASSERT_EQ(outcome(run_auto_update(h.services())), R"({"updating":true})");
  // The updater could not use the archive and started the old launcher again.
  testing::write_file(h.result_path(), "End-of-central-directory signature not found.\n");
  Harness again;
  again.publish(server);
  std::filesystem::copy(
      h.tmp.path(), again.tmp.path(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(outcome(run_auto_update(again.services())), R"({"current":true})");
  EXPECT_EQ(again.log_lines,
            (std::vector<std::string>{"update.result End-of-central-directory signature not found.",
                                      "update.held 1.10.0"}));
  EXPECT_EQ(server.seen().size(), 1u);
}

// The page asks again every 600 s whatever the last run is doing: a run that finds one under
// way answers at once, so a slow download is never joined by a second one.
TEST(AutoUpdate, OneRunAtATime) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kArchive.size(), "application/zip",
                             [&](size_t, size_t, httplib::DataSink& sink) {
                               std::unique_lock lock(m);
                               cv.wait_for(lock, testing::kPatience, [&] { return release; });
                               sink.write(kArchive.data(), kArchive.size());
                               return true;
                             });
  });
  std::atomic<bool> in_progress{false};
  Harness first;
  first.publish(server);
  auto first_services = first.services();
  first_services.run_in_progress = &in_progress;
  std::thread running([&] { EXPECT_TRUE(run_auto_update(first_services).ok()); });
  EXPECT_TRUE(testing::wait_until([&] { return !server.seen().empty(); }))
      << "the first run never asked for the archive";

  Harness second;
  second.publish(server);
  auto second_services = second.services();
  second_services.run_in_progress = &in_progress;
  EXPECT_EQ(outcome(run_auto_update(second_services)), R"({"deferred":true})");
  EXPECT_TRUE(second.operations.empty());
  EXPECT_TRUE(second.events.empty());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  running.join();
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_FALSE(in_progress.load());
  EXPECT_EQ(outcome(run_auto_update(second_services)), R"({"updating":true})");
}

TEST(UpdateSignature, VerifiesOnlyTheSignedBytesUnderTheKey) {
  const auto& key = test_key();
  auto pub = *decode_hex(key.public_hex);
  auto sig = *decode_base64(key.sign_base64("archive"));
  EXPECT_TRUE(verify_ed25519(pub, "archive", sig));
  EXPECT_FALSE(verify_ed25519(pub, "archivE", sig));
  std::string flipped = sig;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(verify_ed25519(pub, "archive", flipped));
  EXPECT_FALSE(verify_ed25519(pub.substr(1), "archive", sig));
  EXPECT_EQ(decode_hex(built_in_update_public_key()).value_or("").size(), 32u);
  EXPECT_EQ(decode_base64("aGk="), "hi");
  EXPECT_EQ(decode_base64("aGk"), std::nullopt);
  EXPECT_EQ(decode_base64("a=Gk"), std::nullopt);
}

}  // namespace
}  // namespace ov
