// The engine-backed page commands over AppState, with the real engine and the fake service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/settings_record.h"
#include "app/testing.h"
#include "core/spawn.h"
#include "fakes/fake_service.h"
#include "fakes/platform/temp_files.h"
#include "network/commands.h"
#include "runtime/call_engine.h"
#include "runtime/commands.h"

namespace fs = std::filesystem;
using ov::Json;

namespace {

class AppCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.start());
    fs::create_directories(dir_.path() / "data");
    fs::create_directories(dir_.path() / "game");
    std::ofstream(dir_.path() / "data" / "test-channel.json")
        << Json{{"apiBase", service_.base_url()}, {"openBrowser", false}}.dump();
    fs::path bin = dir_.path() / "bin";
    ov::set_bridge_context_hook([bin](ov::BridgeContext& c) {
      c.exe_path = [bin]() -> ov::Result<fs::path> { return bin / "OmbrevaleLauncher.exe"; };
    });
    auto services = ov::testing::quiet_services();
    services.is_test_channel = [] { return true; };
    ov::Settings settings = ov::default_settings();
    settings.game_path = (dir_.path() / "game").string();
    state_ = std::make_unique<ov::AppState>(dir_.path() / "data", settings, services);
    sink_ = std::make_shared<ov::testing::RecordingEventSink>();
    state_->set_event_sink(sink_);
  }
  void TearDown() override {
    {
      auto slot = state_->engineProcess.lock();
      if (*slot) {
        pid_t pid = (*slot)->pid;
        slot->reset();
        for (int i = 0; i < 400 && ov::test_child(pid).running; ++i) usleep(5000);
      }
    }
    ov::set_bridge_context_hook(nullptr);
    service_.stop();
  }

  ov::testing::TempDir dir_;
  ov::fakes::FakeService service_;
  std::unique_ptr<ov::AppState> state_;
  std::shared_ptr<ov::testing::RecordingEventSink> sink_;
};

TEST_F(AppCommandsTest, InstallSendsTheStoredFolderAndForwardsProgress) {
  // The manifest answers slowly, so the launcher's 100 ms polling sees the first progress.
  service_.delay_path("/v1/client/manifest", std::chrono::milliseconds(400));
  auto r = ov::cmd_install_client(*state_, Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::exists(dir_.path() / "game/TheIsle/Binaries/Win64/ombrevale.ini"));
  auto events = sink_->events();
  ASSERT_FALSE(events.empty());
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "client-progress");
    EXPECT_TRUE(payload["message"].is_string());
  }
  auto info = ov::cmd_runtime_info(*state_, Json::object());
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info.value()["channel"], "TEST");
}

TEST_F(AppCommandsTest, FeedsAndServerStatus) {
  auto unknown = ov::cmd_check_updates(*state_, Json{{"kind", "News"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown feed");
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "runtime"));  // no engine was started

  auto news = ov::cmd_check_updates(*state_, Json{{"kind", "news"}});
  ASSERT_TRUE(news.ok()) << news.error();
  EXPECT_TRUE(news.value()["items"].is_array());
  auto status = ov::cmd_probe_servers(*state_, Json::object());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value()["api"]["status"], "reachable");
}

}  // namespace
