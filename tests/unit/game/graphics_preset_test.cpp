#include "game/graphics_preset.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

const std::string kPresetLines =
    "sg.ResolutionQuality=85\nsg.ViewDistanceQuality=1\nsg.AntiAliasingQuality=1\n"
    "sg.ShadowQuality=1\nsg.GlobalIlluminationQuality=1\nsg.ReflectionQuality=1\n"
    "sg.PostProcessQuality=1\nsg.TextureQuality=2\nsg.EffectsQuality=1\nsg.FoliageQuality=1\n"
    "sg.ShadingQuality=1\nsg.LandscapeQuality=2\n";

// A data root and a game settings file, with the game running or not.
struct PresetRig {
  TempDir dir;
  fs::path root = dir.path() / "data";
  fs::path ini = dir.path() / "local/TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini";
  bool running = false;
  std::vector<std::string> log;
  PresetEnv env;
  PresetRig() {
    fs::create_directories(root);
    env.data_root = root;
    env.game_running = [this] { return running; };
    env.settings_file = [this] { return game_settings_file_at(ini); };
    env.log = [this](std::string_view m) { log.emplace_back(m); };
  }
};

TEST(GraphicsPreset, AppliesTheSectionsAndRestoresByteForByte) {
  PresetRig rig;
  const std::string original =
      "[/Script/Engine.GameUserSettings]\r\nbUseVSync=False\r\nLumenEnabled=True\r\n\r\n"
      "[ScalabilityGroups]\r\nsg.shadowquality=3\r\nsg.FoliageQuality=0\r\nkeep=1\r\n";
  write_file(rig.ini, original);
  auto applied = apply_performance_with(rig.env);
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(applied.value(), rig.ini.string());
  EXPECT_EQ(read_file(rig.ini),
            "[/Script/Engine.GameUserSettings]\nbUseVSync=False\n\nLumenEnabled=False\n"
            "[ScalabilityGroups]\nkeep=1\n" +
                kPresetLines);
  EXPECT_EQ(read_file(rig.root / kPresetBackupName), original);

  // A second apply is refused and leaves the first one's result.
  std::string after_first = read_file(rig.ini);
  EXPECT_EQ(apply_performance_with(rig.env).error(),
            "A preset backup already exists. Restore it before applying again.");
  EXPECT_EQ(read_file(rig.ini), after_first);

  ASSERT_TRUE(restore_performance_with(rig.env).ok());
  EXPECT_EQ(read_file(rig.ini), original);
  EXPECT_FALSE(fs::exists(rig.root / kPresetBackupName));
  EXPECT_EQ(read_file(rig.root / kPresetRestoredName), original);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"performance.applied", "performance.restored"}));
  EXPECT_EQ(restore_performance_with(rig.env).error(), "No graphics backup exists");
}

TEST(GraphicsPreset, TheSettingsFileKeepsItsMode) {
  // Players lock the file read-only so that the game cannot rewrite it; other modes are theirs
  // as well.
  for (fs::perms mode : {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
    PresetRig rig;
    const std::string original = "[ScalabilityGroups]\r\nsg.ShadowQuality=3\r\n";
    write_file(rig.ini, original);
    fs::permissions(rig.ini, mode);
    ASSERT_TRUE(apply_performance_with(rig.env).ok());
    EXPECT_NE(read_file(rig.ini), original);
    EXPECT_EQ(fs::status(rig.ini).permissions(), mode);
    ASSERT_TRUE(restore_performance_with(rig.env).ok());
    EXPECT_EQ(read_file(rig.ini), original);
    EXPECT_EQ(fs::status(rig.ini).permissions(), mode);
  }
}

TEST(GraphicsPreset, MissingSectionsAreAppended) {
  EXPECT_EQ(apply_preset_to_text("[Other]\nx=1"),
            "[Other]\nx=1\n\n[ScalabilityGroups]\n" + kPresetLines +
                "\n[/Script/Engine.GameUserSettings]\nLumenEnabled=False\n");
}

TEST(GraphicsPreset, RefusalsTouchNothing) {
  {
    PresetRig rig;  // the game runs
    write_file(rig.ini, "[x]\n");
    rig.running = true;
    EXPECT_EQ(apply_performance_with(rig.env).error(),
              "Close The Isle before changing graphics settings");
    EXPECT_EQ(restore_performance_with(rig.env).error(), "Close The Isle first");
    EXPECT_EQ(read_file(rig.ini), "[x]\n");
    EXPECT_FALSE(fs::exists(rig.root / kPresetBackupName));
  }
  {
    PresetRig rig;  // no settings file
    EXPECT_EQ(apply_performance_with(rig.env).error(),
              "GameUserSettings.ini not found. Run Evrima once, then try again.");
  }
  {
    PresetRig rig;  // not UTF-8
    write_file(rig.ini, "[x]\n\xff\n");
    EXPECT_EQ(apply_performance_with(rig.env).error(), "stream did not contain valid UTF-8");
    EXPECT_FALSE(fs::exists(rig.root / kPresetBackupName));
  }
  {
    PresetRig rig;  // the backup cannot be written: the game file stays as it was
    write_file(rig.ini, "[x]\n");
    fs::create_directories(rig.root / "GameUserSettings.backup.pending");
    EXPECT_EQ(apply_performance_with(rig.env).error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_file(rig.ini), "[x]\n");
  }
  {
    PresetRig rig;  // the rename fails after the game file was restored
    write_file(rig.ini, "[x]\n");
    ASSERT_TRUE(apply_performance_with(rig.env).ok());
    fs::create_directories(rig.root / kPresetRestoredName / "full");
    EXPECT_EQ(restore_performance_with(rig.env).error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_file(rig.ini), "[x]\n");
    EXPECT_TRUE(fs::exists(rig.root / kPresetBackupName));
  }
}

}  // namespace
}  // namespace ov
