#include <gtest/gtest.h>

#include "../main/dispatch_support.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

class DialogCommands : public ::testing::Test {
 protected:
  DialogCommands() {
    services.load_manifest = [this](const std::string& path) -> Status {
      loaded.push_back(path);
      if (path.find("big") != std::string::npos) return fail("Manifest exceeds 20 MB");
      return {};
    };
  }
  AppState& make_state() {
    state = std::make_unique<AppState>(root.path(), default_settings(), services);
    state->set_file_dialogs(dialogs);
    return *state;
  }

  testing::TempDir root;
  AppServices services = testing::quiet_services();
  std::vector<std::string> loaded;
  std::shared_ptr<testing::FakeFileDialogs> dialogs = std::make_shared<testing::FakeFileDialogs>();
  std::unique_ptr<AppState> state;
};

TEST_F(DialogCommands, GameFolderIsAnsweredUncheckedOrNullOnCancel) {
  AppState& s = make_state();
  dialogs->answer(fs::path("/"));
  dialogs->answer(std::nullopt);
  auto chosen = testing::call(s, "choose_game_folder");
  ASSERT_TRUE(chosen.result.ok());
  EXPECT_EQ(chosen.result.value(), "/");
  auto cancelled = testing::call(s, "choose_game_folder");
  ASSERT_TRUE(cancelled.result.ok());
  EXPECT_TRUE(cancelled.result.value().is_null());

  const auto asked = dialogs->requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].kind, "folder");
  EXPECT_EQ(asked[0].text, "Ombrevale — Game folder");
  // Nothing is stored by picking.
  EXPECT_EQ(s.currentSettings.lock()->game_path, "");
}

TEST_F(DialogCommands, ManifestImportChecksTheFileAndStoresNothing) {
  AppState& s = make_state();
  dialogs->answer(fs::path("/tmp/manifest.json"));
  dialogs->answer(fs::path("/tmp/big.json"));
  dialogs->answer(std::nullopt);

  auto good = testing::call(s, "import_manifest");
  ASSERT_TRUE(good.result.ok()) << good.result.error();
  EXPECT_EQ(good.result.value(), "/tmp/manifest.json");
  auto big = testing::call(s, "import_manifest");
  EXPECT_EQ(testing::error_of(big), "Manifest exceeds 20 MB");
  auto cancelled = testing::call(s, "import_manifest");
  ASSERT_TRUE(cancelled.result.ok());
  EXPECT_TRUE(cancelled.result.value().is_null());

  EXPECT_EQ(loaded, (std::vector<std::string>{"/tmp/manifest.json", "/tmp/big.json"}));
  const auto asked = dialogs->requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].kind, "open");
  EXPECT_EQ(asked[0].text, "SHA-256 manifest");
  EXPECT_EQ(asked[0].extension, "json");
  EXPECT_EQ(s.currentSettings.lock()->manifest_path, "");
}

}  // namespace
}  // namespace ov
