#include "system/system_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <map>

#include "app/set_aside_notes.h"
#include "app/testing.h"
#include "core/player_texts.h"
#include "core/settings_record.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/fake_platform.h"
#include "fakes/platform/mounted_entry.h"
#include "fakes/platform/temp_files.h"
#include "fakes/waits.h"
#include "platform/system_snapshot.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::write_file;

struct Fixture {
  std::shared_ptr<fakes::FakeProcessSource> processes =
      std::make_shared<fakes::FakeProcessSource>();
  std::shared_ptr<fakes::FakeSystemReader> reader = std::make_shared<fakes::FakeSystemReader>();
  std::shared_ptr<fakes::FakeLinkOpener> opener = std::make_shared<fakes::FakeLinkOpener>();
  // What the Steam install in use was handed.
  std::shared_ptr<fakes::FakeLinkOpener> steam_opener = std::make_shared<fakes::FakeLinkOpener>();
  std::vector<std::string> steam_clients;  // the install each hand-over went to
  std::shared_ptr<fakes::FakeGpuQueries> gpu = std::make_shared<fakes::FakeGpuQueries>();
  testing::TempDir root;
  std::unique_ptr<AppState> state;
  SystemServices services;
  std::vector<std::pair<std::string, Json>> engine_calls;
  JsonResult engine_answer = Json::object();
  Json steam_facts = Json{{"id", nullptr}};
  bool steam_installed = true;

  explicit Fixture(Settings settings = default_settings()) {
    state =
        std::make_unique<AppState>(ov::testing::data_folder_at(root.path()), std::move(settings),
                                   testing::quiet_services(), SystemSnapshot(processes, reader));
    services.opener = opener;
    services.gpu = gpu;
    services.processes = processes;
    services.release_free_heap = [] {};
    services.find_steam_root = [this]() -> std::optional<SteamRoot> {
      if (steam_installed) return SteamRoot{"/home/p/.var/app/steam", SteamKind::Flatpak};
      return std::nullopt;
    };
    services.steam_client = [this](const SteamRoot& steam) -> std::shared_ptr<LinkOpener> {
      steam_clients.push_back(steam.path);
      return steam_opener;
    };
    services.read_local_steam_info = [this] { return steam_facts; };
    services.call_engine = [this](AppState&, const std::string& op, const Json& args) {
      engine_calls.emplace_back(op, args);
      return engine_answer;
    };
    services.read_game_status = [] { return Json{{"phase", "closed"}, {"running", false}}; };
    services.now_seconds = [] { return std::int64_t{1700000123}; };
  }

  // A snapshot made now, so it takes its first processor sample from the reader as set up.
  void renew_snapshot() { *state->systemSnapshot.lock() = SystemSnapshot(processes, reader); }

  void set_game_path(const std::string& path) {
    auto settings = state->currentSettings.lock();
    settings->game_path = path;
  }
};

TEST(ChooseDisk, ByWholePathComponents) {
  std::vector<DiskInfo> disks = {
      {"/", 100, 10}, {"/home", 200, 20}, {"/mnt/games", 300, 30}, {"/home", 400, 40}};
  struct Case {
    std::string game_path;
    std::uint64_t expected_total;
  } cases[] = {
      {"/mnt/games/TheIsle", 300},
      {"/mnt/games", 300},
      {"/mnt/gamesx/TheIsle", 100},
      {"/homework/TheIsle", 100},
      // Two disks at one mount point: the later in the list.
      {"/home/p/TheIsle", 400},
      {"/Home/p/TheIsle", 100},
      {"", 100},
      {"relative/TheIsle", 100},
      {"/opt/TheIsle", 100},
  };
  for (const auto& c : cases) {
    const DiskInfo* disk = choose_disk(disks, c.game_path);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->total, c.expected_total) << c.game_path;
  }
  EXPECT_EQ(choose_disk({}, "/home"), nullptr);
  std::vector<DiskInfo> no_root = {{"/data", 1, 1}, {"/srv", 2, 2}};
  EXPECT_EQ(choose_disk(no_root, "/home/x")->total, 1u);
}

TEST(SystemInfo, AnswersOneSampleWithTheGameDisk) {
  Fixture f;
  f.reader->times = {{100, 1000}, {150, 1100}};
  f.reader->disk_list = {{"/", 1000, 600}, {"/games", 5000, 2500}};
  f.set_game_path("/games/TheIsle");
  f.renew_snapshot();
  auto answer = system_info(*f.state, f.services);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"cpu":50.0,"cpuName":"Test CPU","diskFree":2500,"diskName":"/games",)"
            R"("diskTotal":5000,"gpu":{"name":null,"usage":null},"os":"Test OS 1",)"
            R"("ramTotal":8000,"ramUsed":5000,"sampledAt":1700000123})");
  // The process table is not refreshed by this command.
  EXPECT_EQ(f.processes->lists, 0);
}

TEST(SystemInfo, NullsWhenFiguresAreMissing) {
  Fixture f;
  f.reader->cpu = std::nullopt;
  f.reader->os = std::nullopt;
  f.reader->mem = std::nullopt;
  f.renew_snapshot();
  {
    auto cache = f.state->gpuCache.lock();
    *cache = Json{{"name", "GPU"}, {"usage", 12.5}};
  }
  auto answer = system_info(*f.state, f.services);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->dump(),
            R"({"cpu":null,"cpuName":null,"diskFree":null,"diskName":null,"diskTotal":null,)"
            R"("gpu":{"name":"GPU","usage":12.5},"os":null,"ramTotal":0,"ramUsed":0,)"
            R"("sampledAt":1700000123})");
}

// What of the player's data was set aside is handed on in every answer, with which of the
// player's things it was and what they have now, until the page says it showed it: an answer that
// never reached the page (its web process ended meanwhile) loses nothing, and a later set-aside
// comes with what is still to be shown.
TEST(SystemInfo, SetAsideNotesStayUntilThePageSaysItShowedThem) {
  Fixture f;
  const fs::path root = f.root.path();
  const DataFolder& data = f.state->dataFolder;
  write_file(root / "settings.backup.json", R"({"language":"en"})");
  fs::create_directory(root / "settings.json");
  fs::create_directory(root / "sessions.json");
  write_file(root / "engine", "a file where a folder belongs");
  EXPECT_FALSE(data.read(DataFile::Settings, 1 << 20).ok);
  EXPECT_FALSE(data.read(DataFile::Sessions, 1 << 20).ok);
  EXPECT_FALSE(data.folder(DataSubfolder::Engine, WhenMissing::Fail).ok());
  const auto notes_of = [](const JsonResult& answer) {
    std::vector<std::pair<std::uint64_t, std::string>> notes;
    if (!answer.ok() || !answer->contains("setAside")) return notes;
    for (const Json& note : (*answer)["setAside"])
      notes.emplace_back(note["id"].get<std::uint64_t>(),
                         note["what"].get<std::string>() + " / " + note["now"].get<std::string>());
    return notes;
  };
  const std::string settings = std::string(texts::kSetAsideWhatSettings) + " / " +
                               std::string(texts::kSetAsideNowSettingsFromBackup);
  const std::string sessions = std::string(texts::kSetAsideWhatSessions) + " / " +
                               std::string(texts::kSetAsideNowSessionsAfresh);
  const std::string engine = std::string(texts::kSetAsideWhatEngineFolder) + " / " +
                             std::string(texts::kSetAsideNowSignInAgainIfOut);
  using Notes = std::vector<std::pair<std::uint64_t, std::string>>;

  const auto first = system_info(*f.state, f.services);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(notes_of(first), (Notes{{1, settings}, {2, sessions}, {3, engine}}));
  const Json& note = (*first)["setAside"][0];
  EXPECT_EQ(note["path"], (root / "settings.json").string());
  EXPECT_TRUE(note["aside"].get<std::string>().starts_with((root / "settings.json").string() +
                                                           ".set-aside-"));
  EXPECT_EQ(note["why"], texts::kSetAsideNotAFile);
  // That answer never reached a page; the next one carries the same.
  EXPECT_EQ(notes_of(system_info(*f.state, f.services)), notes_of(first));
  // The page showed the first two.
  EXPECT_EQ(notes_of(system_info(*f.state, f.services, 2)), (Notes{{3, engine}}));
  // A later set-aside joins what is still to be shown.
  fs::create_directory(root / "activity.json");
  EXPECT_FALSE(data.read(DataFile::Activity, 1 << 20).ok);
  const std::string activity = std::string(texts::kSetAsideWhatActivity) + " / " +
                               std::string(texts::kSetAsideNowActivityAfresh);
  EXPECT_EQ(notes_of(system_info(*f.state, f.services)), (Notes{{3, engine}, {4, activity}}));
  // Told twice over (a page that came back showed them again): nothing goes twice.
  EXPECT_EQ(notes_of(system_info(*f.state, f.services, 4)), Notes{});
  EXPECT_EQ(notes_of(system_info(*f.state, f.services, 2)), Notes{});
  EXPECT_FALSE(system_info(*f.state, f.services)->contains("setAside"));
}

// What the player has now in place of their settings is what the data folder holds now: their
// own file written since, else the backup copy the start read, else the defaults.
TEST(SystemInfo, TheSettingsNowAreWhatTheDataFolderHolds) {
  Fixture f;
  const fs::path root = f.root.path();
  const DataFolder& data = f.state->dataFolder;
  EXPECT_EQ(players_thing_now_text(data, PlayersThing::Settings),
            texts::kSetAsideNowDefaultSettings);
  write_file(root / "settings.backup.json", "not a record");
  EXPECT_EQ(players_thing_now_text(data, PlayersThing::Settings),
            texts::kSetAsideNowDefaultSettings);
  write_file(root / "settings.backup.json", R"({"language":"en"})");
  EXPECT_EQ(players_thing_now_text(data, PlayersThing::Settings),
            texts::kSetAsideNowSettingsFromBackup);
  ASSERT_TRUE(data.write_durably(DataFile::Settings, R"({"language":"vi"})", 1 << 20).ok());
  EXPECT_EQ(players_thing_now_text(data, PlayersThing::Settings), texts::kSetAsideNowSettingsKept);
}

// Gives a different memory figure on each read of the launcher's own process.
class SequenceProcessSource : public ProcessSource {
 public:
  std::vector<ProcessInfo> list_processes(ProcessDetail) override { return {}; }
  std::optional<ProcessInfo> read_process(int pid, ProcessDetail) override {
    if (figures.empty() || !figures.front()) {
      if (!figures.empty()) figures.erase(figures.begin());
      return std::nullopt;
    }
    ProcessInfo info{pid, "self", 0, 0, *figures.front()};
    figures.erase(figures.begin());
    return info;
  }
  std::vector<std::optional<std::uint64_t>> figures;
};

TEST(ReleaseLauncherMemory, AnswersTheShrinkNeverANegative) {
  struct Case {
    std::optional<std::uint64_t> before, after;
    std::uint64_t released;
  } cases[] = {
      {5000, 3000, 2000},      {5000, 5000, 0},         {5000, 7000, 0},
      {std::nullopt, 3000, 0}, {5000, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto source = std::make_shared<SequenceProcessSource>();
    source->figures = {c.before, c.after};
    f.services.processes = source;
    int trims = 0;
    f.services.release_free_heap = [&] { ++trims; };
    auto answer = release_launcher_memory(f.services);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, (Json{{"released", c.released}}));
    EXPECT_EQ(trims, 1);
  }
}

TEST(ReleaseLauncherMemory, OnTheRealProcess) {
  SystemServices services;
  services.processes = make_procfs_process_source();
  services.release_free_heap = [] {};
  auto answer = release_launcher_memory(services);
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE((*answer)["released"].is_number_unsigned());
}

TEST(TopProcesses, SixLargestFirstFromTheSharedSnapshot) {
  Fixture f;
  f.processes->processes = {{1, "a", 0, 0, 10},   {2, "b", 0, 0, 70},   {3, "c", 0, 0, 30},
                            {4, "dup", 0, 0, 50}, {5, "dup", 0, 0, 50}, {6, "e", 0, 0, 0},
                            {7, "f", 0, 0, 90},   {8, "g", 0, 0, 20}};
  auto answer = top_processes(*f.state);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->dump(), R"([["f",90],["b",70],["dup",50],["dup",50],["c",30],["g",20]])");
  EXPECT_EQ(f.processes->last_detail, ProcessDetail::WithMemory);

  f.processes->processes = {{1, "only", 0, 0, 1}};
  EXPECT_EQ(top_processes(*f.state)->dump(), R"([["only",1]])");
  f.processes->processes.clear();
  EXPECT_EQ(top_processes(*f.state)->dump(), "[]");
}

TEST(TopProcesses, OverAProcFixtureTree) {
  testing_files::TempDir proc;
  struct Row {
    int pid;
    const char* comm;
    const char* rss_kib;  // nullptr: no VmRSS line (a kernel thread)
  } rows[] = {{1, "init", "100"},  {2, "kthreadd", nullptr}, {10, "big", "9000"},
              {11, "big", "9000"}, {12, "mid", "500"},       {13, "small", "1"},
              {14, "tiny", "0"},   {15, "huge", "12000"}};
  for (const auto& r : rows) {
    std::string stat = std::to_string(r.pid) + " (" + r.comm + ") S";
    for (int field = 4; field <= 22; ++field) stat += " 0";
    write_file(proc.path() / std::to_string(r.pid) / "stat", stat + "\n");
    write_file(proc.path() / std::to_string(r.pid) / "status",
               r.rss_kib ? std::string("VmRSS:\t") + r.rss_kib + " kB\n" : std::string());
  }
  Fixture f;
  *f.state->systemSnapshot.lock() =
      SystemSnapshot(make_procfs_process_source(proc.path()), f.reader);
  auto answer = top_processes(*f.state);
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer->size(), 6u);
  EXPECT_EQ((*answer)[0], Json::array({"huge", 12000u * 1024}));
  EXPECT_EQ((*answer)[1], Json::array({"big", 9000u * 1024}));
  EXPECT_EQ((*answer)[2], Json::array({"big", 9000u * 1024}));
  EXPECT_EQ((*answer)[3], Json::array({"mid", 500u * 1024}));
  EXPECT_EQ((*answer)[4], Json::array({"init", 100u * 1024}));
  EXPECT_EQ((*answer)[5], Json::array({"small", 1024u}));
  // A process that has ended since is gone at the next call.
  std::filesystem::remove_all(proc.path() / "15");
  EXPECT_EQ((*top_processes(*f.state))[0], Json::array({"big", 9000u * 1024}));
}

TEST(TopProcesses, OnTheRealSystem) {
  Fixture f;
  f.state =
      std::make_unique<AppState>(ov::testing::data_folder_at(f.root.path()), default_settings(),
                                 testing::quiet_services(), SystemSnapshot());
  auto answer = top_processes(*f.state);
  ASSERT_TRUE(answer.ok());
  ASSERT_TRUE(answer->is_array());
  ASSERT_FALSE(answer->empty());
  EXPECT_LE(answer->size(), 6u);
  for (std::size_t i = 0; i < answer->size(); ++i) {
    const Json& row = (*answer)[i];
    ASSERT_EQ(row.size(), 2u);
    EXPECT_TRUE(row[0].is_string());
    EXPECT_TRUE(row[1].is_number_unsigned());
    if (i > 0) {
      EXPECT_GE((*answer)[i - 1][1].get<std::uint64_t>(), row[1].get<std::uint64_t>());
    }
  }
}

TEST(MeasureGpu, CachesTheFirstNameFoundAndMeasuresEveryTime) {
  Fixture f;
  f.gpu->names = nullptr;
  f.gpu->usage = 37;
  EXPECT_EQ(*measure_gpu(*f.state, *f.gpu), (Json{{"name", nullptr}, {"usage", 37}}));
  f.gpu->names = "Radeon";
  f.gpu->usage = 12.5;
  EXPECT_EQ(measure_gpu(*f.state, *f.gpu)->dump(), R"({"name":"Radeon","usage":12.5})");
  f.gpu->names = "Other";
  f.gpu->usage = nullptr;
  EXPECT_EQ(measure_gpu(*f.state, *f.gpu)->dump(), R"({"name":"Radeon","usage":null})");
  EXPECT_EQ(f.gpu->name_queries, 2);
  EXPECT_EQ(f.gpu->usage_queries, 3);
  EXPECT_EQ(*f.state->gpuCache.lock(), (Json{{"name", "Radeon"}, {"usage", nullptr}}));
  // What the information command reports until the next measurement.
  EXPECT_EQ((*system_info(*f.state, f.services))["gpu"],
            (Json{{"name", "Radeon"}, {"usage", nullptr}}));
}

TEST(MeasureGpu, AnEmptyNameIsKnownToo) {
  for (Json known : {Json(""), Json::array()}) {
    Fixture f;
    *f.state->gpuCache.lock() = Json{{"name", known}, {"usage", 1}};
    f.gpu->names = "New";
    EXPECT_EQ((*measure_gpu(*f.state, *f.gpu))["name"], known);
    EXPECT_EQ(f.gpu->name_queries, 0);
  }
}

TEST(MeasureGpu, OverAFixtureSysfsTree) {
  Fixture f;
  testing_files::TempDir dir;
  auto drm = dir.path() / "drm";
  write_file(drm / "card0/device/uevent", "DRIVER=amdgpu\nPCI_SLOT_NAME=0000:03:00.0\n");
  write_file(drm / "card0/device/gpu_busy_percent", "42\n");
  auto runner = std::make_shared<fakes::FakeToolRunner>();
  runner->push_output(0, "03:00.0 \"VGA compatible controller\" \"AMD\" \"Navi 21\"\n");
  auto gpu = make_sysfs_gpu_queries(drm, runner);
  EXPECT_EQ(measure_gpu(*f.state, *gpu)->dump(), R"({"name":"AMD Navi 21","usage":42})");
  write_file(drm / "card0/device/gpu_busy_percent", "7\n");
  EXPECT_EQ(measure_gpu(*f.state, *gpu)->dump(), R"({"name":"AMD Navi 21","usage":7})");
  // The name was asked once; the load each time (nvidia-smi answers nothing usable here).
  std::vector<std::string> programs;
  for (const auto& call : runner->calls) programs.push_back(call.program);
  EXPECT_EQ(programs, (std::vector<std::string>{"lspci", "nvidia-smi", "nvidia-smi"}));
}

const char* kGetBalanced = "Power Scheme GUID: 381b4222-f693-41f3-9bb0-b2c95ba9e6fa  (Balanced)\n";
const char* kGetHigh =
    "Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (High performance)\n";
const char* kGetSaver = "Power Scheme GUID: a1841308-3541-4fab-bc81-f71556f20b4a  (Power saver)\n";
const char* kBalancedGuid = "381b4222-f693-41f3-9bb0-b2c95ba9e6fa";
const char* kSaverGuid = "a1841308-3541-4fab-bc81-f71556f20b4a";

using Calls = std::vector<std::string>;
using Profiles = std::vector<std::string>;
const Profiles kAllProfiles = {"power-saver", "balanced", "performance"};

// The fake fails the calls named in `failures` with the text given for each.
std::function<std::optional<std::string>(const std::string&)> failing(
    std::map<std::string, std::string> failures) {
  return [failures](const std::string& call) -> std::optional<std::string> {
    auto found = failures.find(call);
    if (found == failures.end()) return std::nullopt;
    return found->second;
  };
}

TEST(OptimizeSystem, SwitchRestoreAndFailures) {
  struct Case {
    const char* what;
    bool restore;
    std::optional<std::string> plan_file;  // content before the call
    PowerProfileState service;             // what the service reports first
    std::map<std::string, std::string> failures;
    std::optional<std::string> after_switch;
    Calls expected_calls;
    Result<std::string> expected;  // the answer's "active" or the error
    std::optional<std::string> plan_after;
  };
  const std::string saved = kBalancedGuid;
  const Calls switched = {"read", "switch performance", "read"};
  Case cases[] = {
      {"first switch saves the active plan",
       false,
       std::nullopt,
       {"balanced", kAllProfiles},
       {},
       std::nullopt,
       switched,
       std::string(kGetHigh),
       saved},
      {"a later switch keeps the first plan",
       false,
       std::string(kSaverGuid),
       {"balanced", kAllProfiles},
       {},
       std::nullopt,
       switched,
       std::string(kGetHigh),
       std::string(kSaverGuid)},
      {"a damaged plan file is written again",
       false,
       std::string("garbage"),
       {"balanced", kAllProfiles},
       {},
       std::nullopt,
       switched,
       std::string(kGetHigh),
       saved},
      // tuned-ppd while TuneD runs a profile of its own: the switch goes ahead, and the restore
      // will return to balanced.
      {"a profile that is not the service's own",
       false,
       std::nullopt,
       {"unknown", kAllProfiles},
       {},
       std::nullopt,
       switched,
       std::string(kGetHigh),
       saved},
      {"a profile that is not the service's own, with a plan saved before",
       false,
       std::string(kSaverGuid),
       {"unknown", kAllProfiles},
       {},
       std::nullopt,
       switched,
       std::string(kGetHigh),
       std::string(kSaverGuid)},
      // One the service offers but the launcher has no plan for cannot be put back.
      {"a profile of the service's own without a plan",
       false,
       std::nullopt,
       {"turbo", {"balanced", "turbo", "performance"}},
       {},
       std::nullopt,
       {"read"},
       fail("Unknown power profile: turbo"),
       std::nullopt},
      {"the service reports no active profile",
       false,
       std::nullopt,
       {"", kAllProfiles},
       {},
       std::nullopt,
       {"read"},
       fail("Không đọc được cấu hình nguồn hiện tại."),
       std::nullopt},
      // Nothing is saved or switched where the machine has no performance profile.
      {"no performance profile",
       false,
       std::nullopt,
       {"balanced", {"power-saver", "balanced"}},
       {},
       std::nullopt,
       {"read"},
       fail("This PC offers no performance power profile; nothing was changed."),
       std::nullopt},
      {"first read fails",
       false,
       std::nullopt,
       {"balanced", kAllProfiles},
       {{"read", "Access denied"}},
       std::nullopt,
       {"read"},
       fail("Access denied"),
       std::nullopt},
      {"first read fails on a restore",
       true,
       saved,
       {"balanced", kAllProfiles},
       {{"read", "No power profile service is running."}},
       std::nullopt,
       {"read"},
       fail("No power profile service is running."),
       saved},
      {"switch fails silently",
       false,
       std::nullopt,
       {"balanced", kAllProfiles},
       {{"switch performance", ""}},
       std::nullopt,
       {"read", "switch performance"},
       fail("The power tool failed without a message."),
       saved},
      // Something else changed the profile between the switch and the last read.
      {"the last read names no plan",
       false,
       std::nullopt,
       {"balanced", kAllProfiles},
       {},
       std::string("unknown"),
       switched,
       fail("Unknown power profile: unknown"),
       saved},
      {"restore with spaces and a line end",
       true,
       " " + saved + "\r\n",
       {"performance", kAllProfiles},
       {},
       std::nullopt,
       {"read", "switch balanced", "read"},
       std::string(kGetBalanced),
       " " + saved + "\r\n"},
      {"restore from a profile that is not the service's own",
       true,
       saved,
       {"unknown", kAllProfiles},
       {},
       std::nullopt,
       {"read", "switch balanced", "read"},
       std::string(kGetBalanced),
       saved},
      {"restore of a plan saved in upper case",
       true,
       std::string("A1841308-3541-4FAB-BC81-F71556F20B4A"),
       {"performance", kAllProfiles},
       {},
       std::nullopt,
       {"read", "switch power-saver", "read"},
       std::string(kGetSaver),
       std::string("A1841308-3541-4FAB-BC81-F71556F20B4A")},
      {"restore of a plan this system has no profile for",
       true,
       std::string("e9a42b02-d5df-448d-aa00-03f14749eb61"),
       {"performance", kAllProfiles},
       {},
       std::nullopt,
       {"read"},
       fail("The power scheme does not exist on this system."),
       std::string("e9a42b02-d5df-448d-aa00-03f14749eb61")},
      {"restore without a plan file",
       true,
       std::nullopt,
       {"performance", kAllProfiles},
       {},
       std::nullopt,
       {"read"},
       fail("Chưa có cấu hình nguồn để khôi phục."),
       std::nullopt},
      {"restore with bytes that are not UTF-8",
       true,
       std::string("\xff\xfe"),
       {"performance", kAllProfiles},
       {},
       std::nullopt,
       {"read"},
       fail("Chưa có cấu hình nguồn để khôi phục."),
       std::string("\xff\xfe")},
      {"restore with a file that names no plan",
       true,
       std::string("SCHEME_MIN"),
       {"performance", kAllProfiles},
       {},
       std::nullopt,
       {"read"},
       fail("Chưa có cấu hình nguồn để khôi phục."),
       std::string("SCHEME_MIN")},
  };
  for (auto& c : cases) {
    testing_files::TempDir root;
    fs::path plan = root.path() / "previous-power-plan.txt";
    if (c.plan_file) write_file(plan, *c.plan_file);
    fakes::FakePowerProfiles power;
    power.state = c.service;
    power.before = failing(c.failures);
    power.after_switch = c.after_switch;
    auto answer = optimize_system(testing::data_folder_at(root.path()), c.restore, power);
    ASSERT_EQ(answer.ok(), c.expected.ok())
        << c.what << ": " << (answer.ok() ? "" : answer.error());
    if (answer.ok()) {
      EXPECT_EQ(*answer, (Json{{"active", c.expected.value()}})) << c.what;
    } else {
      EXPECT_EQ(answer.error(), c.expected.error()) << c.what;
    }
    EXPECT_EQ(power.calls, c.expected_calls) << c.what;
    if (c.plan_after) {
      EXPECT_EQ(read_file(plan), *c.plan_after) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(plan)) << c.what;
    }
  }
}

// A folder in place of the plan file is no plan: it is set aside, and the switch keeps the plan
// in force before it, which the restore then finds.
TEST(OptimizeSystem, AFolderInPlaceOfThePlanFile) {
  testing_files::TempDir root;
  fs::create_directories(root.path() / "previous-power-plan.txt");
  fakes::FakePowerProfiles power;
  EXPECT_TRUE(optimize_system(testing::data_folder_at(root.path()), false, power).ok());
  EXPECT_TRUE(fs::is_regular_file(root.path() / "previous-power-plan.txt"));
  EXPECT_TRUE(optimize_system(testing::data_folder_at(root.path()), true, power).ok());
  EXPECT_EQ(power.state.active, "balanced");
}

TEST(OptimizeSystem, AFailedWriteOfThePlanFileStopsTheSwitch) {
  testing_files::TempDir root;
  // The durable write needs its pending file's name; what cannot be set aside in its place (a
  // drive mounted there) makes the write fail, naming it.
  const fs::path pending = root.path() / "previous-power-plan.pending";
  testing::MountedEntry mounted(pending);
  if (!mounted.mounted()) GTEST_SKIP() << "mounting is not allowed here";
  fakes::FakePowerProfiles power;
  auto answer = optimize_system(testing::data_folder_at(root.path()), false, power);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            pending.string() + " is not a plain file of your own; nothing was changed");
  EXPECT_EQ(power.calls, (Calls{"read"}));
  EXPECT_EQ(power.state.active, "balanced");
}

JsonResult open_and_wait(Fixture& f, const std::string& kind) {
  std::promise<JsonResult> answered;
  auto future = answered.get_future();
  auto once = std::make_shared<std::promise<JsonResult>>(std::move(answered));
  open_link(
      *f.state, kind, [once](JsonResult r) { once->set_value(std::move(r)); }, f.services);
  if (future.wait_for(testing::kPatience) != std::future_status::ready) {
    return fail("no answer");
  }
  return future.get();
}

TEST(OpenLink, KindsAndRefusals) {
  struct Case {
    const char* kind;
    std::function<void(Fixture&)> setup;
    std::string expected_error;  // empty: answers null
    std::vector<std::string> opened;
  } cases[] = {
      {"ticket", nullptr, "", {kDefaultDiscordUrl}},
      {"ticket",
       [](Fixture& f) { f.state->currentSettings.lock()->ticket_url = "HTTPS://Discord.gg/abc"; },
       "",
       {"https://discord.gg/abc"}},
      {"ticket",
       [](Fixture& f) { f.state->currentSettings.lock()->ticket_url = "http://discord.gg/abc"; },
       "HTTPS links only",
       {}},
      {"ticket",
       [](Fixture& f) { f.state->currentSettings.lock()->ticket_url = "discord.gg"; },
       "relative URL without a base",
       {}},
      {"discord",
       [](Fixture& f) { f.state->currentSettings.lock()->discord_url = "https://example.com/x"; },
       "",
       {kDefaultDiscordUrl}},
      {"Discord", nullptr, "Unknown link action", {}},
      {"steam_profile",
       [](Fixture& f) {
         f.steam_facts = {{"id", "76561198000000001"}};
       },
       "Steam is not locally linked",
       {}},
      {"steam_profile",
       [](Fixture& f) {
         f.steam_facts = {{"id", "76561198000000001"}};
         auto s = f.state->currentSettings.lock();
         s->steam_linked = true;
         s->steam_id = "76561198000000001";
       },
       "",
       {"https://steamcommunity.com/profiles/76561198000000001"}},
      {"steam_profile",
       [](Fixture& f) {
         f.steam_facts = {{"id", "76561198000000002"}};
         auto s = f.state->currentSettings.lock();
         s->steam_linked = true;
         s->steam_id = "76561198000000001";
       },
       "Steam is not locally linked",
       {}},
      {"launcher_download",
       [](Fixture& f) {
         f.engine_answer = Json{{"url", "https://cdn.example.com/l.zip"}};
       },
       "",
       {"https://cdn.example.com/l.zip"}},
      {"launcher_download",
       [](Fixture& f) {
         f.engine_answer = Json{{"url", ""}};
       },
       "Link is not configured. Open Settings → Integrations.",
       {}},
      {"launcher_download",
       [](Fixture& f) {
         f.engine_answer = Json{{"url", "http://cdn.example.com/l.zip"}};
       },
       "HTTPS links only",
       {}},
      {"launcher_download",
       [](Fixture& f) { f.engine_answer = Json::object(); },
       "Download URL unavailable",
       {}},
      {"launcher_download",
       [](Fixture& f) {
         f.engine_answer = Json{{"url", 5}};
       },
       "Download URL unavailable",
       {}},
      {"launcher_download",
       [](Fixture& f) { f.engine_answer = fail("Quá thời gian chờ dịch vụ game."); },
       "Quá thời gian chờ dịch vụ game.",
       {}},
      {"ticket",
       [](Fixture& f) { f.opener->failure = "xdg-open: no method available"; },
       "xdg-open: no method available",
       {kDefaultDiscordUrl}},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.setup) c.setup(f);
    auto answer = open_and_wait(f, c.kind);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(answer.ok()) << c.kind << ": " << answer.error();
      EXPECT_EQ(*answer, Json(nullptr));
    } else {
      ASSERT_FALSE(answer.ok()) << c.kind;
      EXPECT_EQ(answer.error(), c.expected_error) << c.kind;
    }
    EXPECT_EQ(f.opener->opened, c.opened) << c.kind;
    bool engine_expected = std::string(c.kind) == "launcher_download";
    EXPECT_EQ(f.engine_calls.size(), engine_expected ? 1u : 0u) << c.kind;
    if (engine_expected) {
      EXPECT_EQ(f.engine_calls[0].first, "download");
      EXPECT_EQ(f.engine_calls[0].second, Json::object());
    }
  }
}

TEST(OpenLink, TheEngineCallDoesNotHoldTheCallingThread) {
  Fixture f;
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  f.services.call_engine = [released](AppState&, const std::string&, const Json&) -> JsonResult {
    released.wait();
    return Json{{"url", "https://cdn.example.com/l.zip"}};
  };
  std::promise<JsonResult> answered;
  auto future = answered.get_future();
  auto once = std::make_shared<std::promise<JsonResult>>(std::move(answered));
  open_link(
      *f.state, "launcher_download", [once](JsonResult r) { once->set_value(std::move(r)); },
      f.services);
  // open_link has returned while the engine is still busy.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release->set_value();
  ASSERT_EQ(future.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_TRUE(future.get().ok());
}

TEST(SteamAction, AddressesAndRefusals) {
  struct Case {
    const char* action;
    bool installed;
    std::string expected_error;
    std::vector<std::string> opened;
  } cases[] = {
      {"verify", true, "", {"steam://validate/376210"}},
      {"accounts", true, "", {"steam://open/main"}},
      {"Verify", true, "Unknown Steam action", {}},
      {"verify", false, "Steam is not installed", {}},
      {"nonsense", false, "Steam is not installed", {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.steam_installed = c.installed;
    auto answer = steam_action(*f.state, c.action, f.services);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(*answer, Json(nullptr));
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), c.expected_error);
    }
    // Only to the install in use, never to the desktop's handler.
    EXPECT_EQ(f.steam_opener->opened, c.opened);
    EXPECT_EQ(f.steam_clients.size(), c.opened.size());
    for (const auto& client : f.steam_clients) EXPECT_EQ(client, "/home/p/.var/app/steam");
    EXPECT_TRUE(f.opener->opened.empty());
  }
  Fixture f;
  f.steam_opener->failure = "No such file or directory (os error 2)";
  auto answer = steam_action(*f.state, "verify", f.services);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "No such file or directory (os error 2)");
}

TEST(LinkHandOver, AFailureAnswersTheShortLineAndLogsTheWholeOutputOnOneLine) {
  for (bool steam : {false, true}) {
    Fixture f;
    for (auto& opener : {f.opener, f.steam_opener}) {
      opener->failure = "xdg-open: browser failed";
      opener->failure_details = "xdg-open: browser failed\r\n[ERROR] no display\ngio: refused";
    }
    JsonResult answer =
        steam ? steam_action(*f.state, "accounts", f.services) : open_and_wait(f, "discord");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "xdg-open: browser failed");
    std::string log = read_file(f.root.path() / "launcher.log");
    EXPECT_NE(
        log.find(
            " link.open_failed xdg-open: browser failed | [ERROR] no display | gio: refused\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
  // Success, or a failure without output, logs nothing.
  Fixture f;
  ASSERT_TRUE(steam_action(*f.state, "verify", f.services).ok());
  f.steam_opener->failure = "xdg-open failed with exit code 3";
  ASSERT_FALSE(steam_action(*f.state, "verify", f.services).ok());
  EXPECT_FALSE(fs::exists(f.root.path() / "launcher.log"));
}

}  // namespace
}  // namespace ov
