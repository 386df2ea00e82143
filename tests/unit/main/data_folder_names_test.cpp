// The start-up's sweep looks at every name of the data folder that the launcher, its engine and
// its updater use, with the side names their whole writes use: a name added to one of them and
// not to the sweep would let what another account left there stand until its first use.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/durable_write.h"
#include "core/folder_lock.h"
#include "core/log_file.h"
#include "game/cleanup.h"
#include "game/graphics_preset.h"
#include "platform/own_folder.h"
#include "platform/saved_settings.h"
#include "runtime/channel.h"
#include "update/auto_update.h"
#include "update/hand_over.h"
#include "update/updater_script.h"

namespace ov {
namespace {

bool swept(const std::string& name) {
  const auto& names = data_folder_names();
  if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  const auto& prefixes = data_folder_prefixes();
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& prefix) { return name.starts_with(prefix); });
}

TEST(DataFolderNames, EveryNameUsedIsSwept) {
  const std::vector<std::string> files = {
      kSettingsFileName,
      kSettingsBackupName,
      kLauncherLogName,
      kPreviousLauncherLogName,
      std::string(kHandOverRecordName),
      std::string(kUpdateResultName),
      std::string(kUpdateConfirmationName),
      std::string(kUpdateArchiveName),
      std::string(kUpdaterScriptName),
      kTestChannelFileName,
      kCleanupListName,
      kPresetBackupName,
      kPresetRestoredName,
      "sessions.json",
      "activity.json",
      "previous-power-plan.txt",
  };
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(swept(name));
    for (const auto& side : {pending_file_path(name), side_file_path(name, "previous"),
                             side_file_path(name, "previous.pending")})
      EXPECT_TRUE(swept(side.string())) << side;
  }
  for (const std::string name : {kFolderLockFileName, kUpdateLockName}) EXPECT_TRUE(swept(name));
  for (const std::string name : {"runtime", "engine", "quarantine", "cache", "bridge-4242",
                                 "update-stage-20240101-101010", "before-update-20240101-101010"})
    EXPECT_TRUE(swept(name)) << name;
}

}  // namespace
}  // namespace ov
