#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "core/pool.h"
#include "dispatch_support.h"
#include "fakes/platform/data_folder_at.h"
#include "main/command_args.h"
#include "main/command_table.h"

namespace ov {
namespace {

using testing::call;
using testing::error_of;

struct Expected {
  const char* name;
  CommandKind kind;
  const char* key;
  ArgType type;
};

constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;

// The page's whole command set, in comparison order.
const Expected kTable[] = {
    {"game_info", A, "", ArgType::None},
    {"scan_game", A, "", ArgType::None},
    {"open_link", S, "kind", ArgType::Text},
    {"speed_test", A, "", ArgType::None},
    {"steam_info", A, "force", ArgType::OptionalBoolean},
    {"system_info", S, "setAsideShown", ArgType::OptionalCount},
    {"measure_gpu", A, "", ArgType::None},
    {"cancel_scan", S, "", ArgType::None},
    {"clean_cache", S, "target", ArgType::Text},
    {"launch_game", A, "", ArgType::None},
    {"auto_update", A, "", ArgType::None},
    {"export_logs", A, "", ArgType::None},
    {"get_settings", S, "", ArgType::None},
    {"runtime_info", A, "", ArgType::None},
    {"steam_action", S, "action", ArgType::Text},
    {"save_settings", S, "settings", ArgType::SettingsRecord},
    {"top_processes", S, "", ArgType::None},
    {"client_status", S, "", ArgType::None},
    {"probe_servers", A, "", ArgType::None},
    {"check_updates", A, "kind", ArgType::Text},
    {"install_client", A, "", ArgType::None},
    {"set_steam_link", A, "linked", ArgType::Boolean},
    {"import_manifest", A, "", ArgType::None},
    {"restore_cleanup", S, "", ArgType::None},
    {"optimize_system", S, "restore", ArgType::Boolean},
    {"launcher_channel", S, "", ArgType::None},
    {"apply_performance", S, "", ArgType::None},
    {"choose_game_folder", A, "", ArgType::None},
    {"restore_performance", S, "", ArgType::None},
    {"release_launcher_memory", S, "", ArgType::None},
};

TEST(CommandTable, AllThirtyCommandsWithKindAndArgument) {
  auto table = command_table();
  ASSERT_EQ(table.size(), std::size(kTable));
  std::set<std::string_view> names;
  std::size_t sync_count = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Expected& want = kTable[i];
    const CommandSpec& got = table[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.arg_key, want.key);
    EXPECT_EQ(got.arg_type, want.type);
    EXPECT_TRUE(got.body != nullptr || got.deferred != nullptr);
    EXPECT_EQ(got.null_when_job_failed, got.name == "measure_gpu");
    EXPECT_EQ(find_command(want.name), &got);
    if (i > 0) {
      EXPECT_LE(table[i - 1].name.size(), got.name.size());
    }
    names.insert(got.name);
    if (got.kind == CommandKind::Sync) ++sync_count;
  }
  EXPECT_EQ(names.size(), 30u);
  EXPECT_EQ(sync_count, 15u);
}

TEST(CommandTable, NamesMatchExactly) {
  for (const char* name :
       {"Get_settings", "get_settings ", " get_settings", "GET_SETTINGS", "get_setting",
        "get_settingss", "", "x", "launcher_channel_x", "release_launcher_memor",
        "twenty_characters_xx", "twentyone_characters_", "twentytwo_characters__"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

class DispatchTest : public ::testing::Test {
 protected:
  testing::TempDir root;
  AppState state{ov::testing::data_folder_at(root.path()), default_settings(),
                 testing::quiet_services()};
};

TEST_F(DispatchTest, UnknownNameIsRefusedWithTheNameAsSent) {
  for (const char* name : {"Get_settings", "get_settings ", "nope", "launch_game\n", ""}) {
    auto a = call(state, name);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(error_of(a), std::string("Command ") + name + " not found");
  }
}

TEST_F(DispatchTest, UnknownNameIsNotHandledByThePageCommandHandler) {
  bool answered = false;
  Invocation inv{"Launch_game", Json::object(), [&](JsonResult) { answered = true; }};
  EXPECT_FALSE(dispatch_page_command(state, inv));
  EXPECT_FALSE(answered);
}

TEST_F(DispatchTest, ArgumentRefusals) {
  struct Case {
    const char* command;
    Json payload;
    bool bytes;
    const char* text;
  };
  const Case cases[] = {
      {"open_link", Json::object(), false,
       "invalid args `kind` for command `open_link`: command open_link missing required key kind"},
      {"open_link", Json::array({"website"}), false,
       "invalid args `kind` for command `open_link`: command open_link missing required key kind"},
      {"open_link", Json{{"kind", nullptr}}, false,
       "invalid args `kind` for command `open_link`: invalid type: null, expected a string"},
      {"steam_action", Json{{"action", 3}}, false,
       "invalid args `action` for command `steam_action`: invalid type: integer `3`, expected a "
       "string"},
      {"clean_cache", Json{{"target", true}}, false,
       "invalid args `target` for command `clean_cache`: invalid type: boolean `true`, expected a "
       "string"},
      {"check_updates", Json{{"kind", 1}}, false,
       "invalid args `kind` for command `check_updates`: invalid type: integer `1`, expected a "
       "string"},
      {"check_updates", Json{{"Kind", "news"}}, false,
       "invalid args `kind` for command `check_updates`: command check_updates missing required "
       "key kind"},
      {"set_steam_link", Json::object(), false,
       "invalid args `linked` for command `set_steam_link`: command set_steam_link missing "
       "required key linked"},
      {"set_steam_link", Json{{"linked", "true"}}, false,
       "invalid args `linked` for command `set_steam_link`: invalid type: string \"true\", "
       "expected a boolean"},
      {"optimize_system", Json{{"restore", nullptr}}, false,
       "invalid args `restore` for command `optimize_system`: invalid type: null, expected a "
       "boolean"},
      {"optimize_system", Json{{"restore", Json::array()}}, false,
       "invalid args `restore` for command `optimize_system`: invalid type: sequence, expected a "
       "boolean"},
      {"steam_info", Json{{"force", "yes"}}, false,
       "invalid args `force` for command `steam_info`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"steam_info", Json{{"force", Json::object()}}, false,
       "invalid args `force` for command `steam_info`: invalid type: map, expected a boolean"},
      {"steam_info", Json::object(), true,
       "invalid args `force` for command `steam_info`: command steam_info expected a value for "
       "key force but the IPC call used a bytes payload"},
      {"open_link", Json::object(), true,
       "invalid args `kind` for command `open_link`: command open_link expected a value for key "
       "kind but the IPC call used a bytes payload"},
      {"system_info", Json{{"setAsideShown", "3"}}, false,
       "invalid args `setAsideShown` for command `system_info`: invalid type: string \"3\", "
       "expected u64"},
      {"system_info", Json{{"setAsideShown", -1}}, false,
       "invalid args `setAsideShown` for command `system_info`: invalid value: integer `-1`, "
       "expected u64"},
      {"system_info", Json{{"setAsideShown", 1.5}}, false,
       "invalid args `setAsideShown` for command `system_info`: invalid type: floating point "
       "`1.5`, expected u64"},
      {"save_settings", Json::object(), false,
       "invalid args `settings` for command `save_settings`: command save_settings missing "
       "required key settings"},
      {"save_settings", Json{{"settings", "vi"}}, false,
       "invalid args `settings` for command `save_settings`: invalid type: string \"vi\", "
       "expected struct Settings"},
      {"save_settings", Json{{"settings", {{"sound", 1}}}}, false,
       "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected "
       "a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload.dump());
    auto a = call(state, c.command, c.payload, c.bytes);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(error_of(a), c.text);
  }
}

TEST(CommandArgs, BodiesGetOnlyTheirArgumentReadAndTyped) {
  struct Case {
    const char* command;
    Json payload;
    Json args;
  };
  const Case cases[] = {
      {"get_settings", Json{{"x", 1}}, Json::object()},
      {"launch_game", "not an object", Json::object()},
      {"steam_info", Json::object(), Json::object()},
      {"steam_info", Json{{"force", nullptr}}, Json::object()},
      {"steam_info", "text payload", Json::object()},
      {"steam_info", Json{{"force", true}, {"other", 1}}, Json{{"force", true}}},
      {"steam_info", Json{{"force", false}}, Json{{"force", false}}},
      {"system_info", Json::object(), Json::object()},
      {"system_info", Json{{"setAsideShown", nullptr}}, Json::object()},
      {"system_info", Json{{"setAsideShown", 7}, {"other", 1}}, Json{{"setAsideShown", 7}}},
      {"open_link", Json{{"kind", " Website "}}, Json{{"kind", " Website "}}},
      {"set_steam_link", Json{{"linked", false}}, Json{{"linked", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto read = read_command_args(*find_command(c.command), c.payload, false);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), c.args);
  }
}

TEST_F(DispatchTest, SyncAnswersBeforeReturningOnTheCallingThread) {
  auto a = call(state, "launcher_channel", Json{{"ignored", true}});
  ASSERT_TRUE(a.answered);
  EXPECT_TRUE(a.on_calling_thread);
  ASSERT_TRUE(a.result.ok());
  EXPECT_EQ(a.result.value(), "LIVE");
}

TEST_F(DispatchTest, AsyncRunsItsBodyOnThePool) {
  auto dialogs = std::make_shared<testing::FakeFileDialogs>();
  state.set_file_dialogs(dialogs);
  auto a = call(state, "choose_game_folder");
  ASSERT_TRUE(a.answered);
  EXPECT_FALSE(a.on_calling_thread);
  ASSERT_TRUE(a.result.ok());
  EXPECT_TRUE(a.result.value().is_null());
}

TEST_F(DispatchTest, PoisonedLockFailsASyncCommandAndPanicsAnAsyncJob) {
  try {
    auto hold = state.currentSettings.lock();
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  auto sync = call(state, "get_settings");
  EXPECT_EQ(error_of(sync), "poisoned lock: another task failed inside");

  try {
    auto hold = state.logLock.lock();
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  auto job = call(state, "export_logs");
  ASSERT_TRUE(job.answered);
  const std::string text = error_of(job);
  EXPECT_EQ(text.rfind("task ", 0), 0u) << text;
  EXPECT_NE(text.find(" panicked with message \"poisoned lock: another task failed inside\""),
            std::string::npos)
      << text;
}

TEST_F(DispatchTest, AFailedGpuJobAnswersNull) {
  // A GPU cache left poisoned makes the job fail.
  try {
    auto hold = state.gpuCache.lock();
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  auto a = call(state, "measure_gpu");
  ASSERT_TRUE(a.answered);
  ASSERT_TRUE(a.result.ok());
  EXPECT_TRUE(a.result.value().is_null());
}

TEST_F(DispatchTest, CancelScanOnlySetsTheRequest) {
  auto a = call(state, "cancel_scan");
  ASSERT_TRUE(a.result.ok());
  EXPECT_TRUE(a.result.value().is_null());
  EXPECT_TRUE(state.scanCancelRequested.load());
  EXPECT_FALSE(state.scanRunning.load());
}

TEST(AppStateTest, InitialFields) {
  testing::TempDir root;
  AppState state(ov::testing::data_folder_at(root.path()), default_settings(),
                 testing::quiet_services());
  EXPECT_EQ(state.dataFolder.told(), root.path().string());
  EXPECT_FALSE(state.engineProcess.lock()->has_value());
  EXPECT_EQ(*state.gpuCache.lock(), (Json{{"name", nullptr}, {"usage", nullptr}}));
  EXPECT_EQ(*state.currentSettings.lock(), default_settings());
  EXPECT_FALSE(state.scanRunning.load());
  EXPECT_FALSE(state.scanCancelRequested.load());
  EXPECT_EQ(state.engineProcess.rank(), LockRank::Engine);
  EXPECT_EQ(state.currentSettings.rank(), LockRank::Settings);
  EXPECT_EQ(state.systemSnapshot.rank(), LockRank::SystemSnapshot);
  EXPECT_EQ(state.gpuCache.rank(), LockRank::GpuCache);
  EXPECT_EQ(state.logLock.rank(), LockRank::Log);
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

TEST(DispatchJobs, AJobThatCannotStartIsAnsweredWithAText) {
  testing::TempDir root;
  AppState state(ov::testing::data_folder_at(root.path()), default_settings(),
                 testing::quiet_services());
  state.pool().shutdown();
  auto a = testing::call(state, "choose_game_folder");
  ASSERT_TRUE(a.answered);
  ASSERT_FALSE(a.result.ok());
  EXPECT_EQ(a.result.error().rfind("task ", 0), 0u) << a.result.error();
}

TEST(DispatchJobs, SettingsAndLogLocksAreTakenInOrder) {
  set_lock_order_checking(true);
  std::vector<std::string> violations;
  auto previous =
      set_lock_order_handler([&](const std::string& text) { violations.push_back(text); });
  {
    testing::TempDir root;
    AppState state(ov::testing::data_folder_at(root.path()), default_settings(),
                   testing::quiet_services());
    state.set_file_dialogs(std::make_shared<testing::FakeFileDialogs>());
    EXPECT_TRUE(
        testing::call(state, "save_settings", Json{{"settings", Json::object()}}).result.ok());
    EXPECT_TRUE(testing::call(state, "get_settings").result.ok());
    EXPECT_TRUE(testing::call(state, "export_logs").result.ok());
  }
  set_lock_order_handler(previous);
  set_lock_order_checking(false);
  EXPECT_TRUE(violations.empty()) << violations.front();
}

}  // namespace
}  // namespace ov
