// How the engine knows its launcher, and that an engine whose launcher is already gone when it
// starts does not stay behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/process.h"
#include "engine_config.h"
#include "fakes/platform/crash_child.h"
#include "fakes/platform/temp_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(EngineStart, LauncherIdFromTheBridgeFolderName) {
  const struct {
    const char* folder;
    std::optional<pid_t> want;
  } cases[] = {
      {"/data/bridge-4242", 4242},
      {"/data/bridge-4242/", std::nullopt},  // no file name: not the launcher's folder form
      {"bridge-7", 7},
      {"/data/bridge-", std::nullopt},
      {"/data/bridge-1", std::nullopt},  // init never starts an engine
      {"/data/bridge-042", std::nullopt},
      {"/data/bridge-12a", std::nullopt},
      {"/data/bridge-99999999999", std::nullopt},
      {"/data/bridges-12", std::nullopt},
      {"/data/other", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::engine::launcher_pid_of_bridge(c.folder), c.want) << c.folder;
  }
}

// A shell stands in for the launcher: it starts the engine in the background with its own
// bridge folder and ends at once.
struct Started {
  pid_t engine = -1;
  fs::path bridge;
};

Started start_under_shell(const fs::path& root) {
  const fs::path engine = fs::path(OV_BINARY_DIR) / "OmbrevaleEngine.exe";
  std::string script =
      "b=\"$1/bridge-$$\"; mkdir -p \"$b\"; "
      "\"$0\" --ov-native-bridge \"$b\" </dev/null >/dev/null 2>&1 & echo \"$! $b\"; ";
  script += "exit 0";
  auto out = ov::run_capture("/bin/sh", {"-c", script, engine.string(), root.string()},
                             {{"OV_NATIVE_BRIDGE_ROOT", root.string()},
                              {"OV_LAUNCHER_CHANNEL", "TEST"},
                              {"DBUS_SESSION_BUS_ADDRESS", ""}},
                             ov::testing::kPatience);
  Started s;
  if (!out.ok()) return s;
  auto space = out->out.find(' ');
  if (space == std::string::npos) return s;
  s.engine = std::stoi(out->out.substr(0, space));
  s.bridge = out->out.substr(space + 1, out->out.find('\n') - space - 1);
  return s;
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ov::testing::process_ended(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(EngineStart, AnEngineWhoseLauncherIsGoneEnds) {
  ov::testing::TempDir root;
  for (int round = 0; round < 5; ++round) {
    Started s = start_under_shell(root.path());
    ASSERT_GT(s.engine, 0);
    bool ended = ends_within(s.engine, ov::testing::kPatience);
    if (!ended) ::kill(s.engine, SIGKILL);
    EXPECT_TRUE(ended) << "round " << round;
  }
}

}  // namespace
