// settings.json and its backup copy in the data folder, read by the data folder's rule
// (own_folder.h): a file that is not the player's own is set aside and never read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/settings_load.h"
#include "core/settings_record.h"
#include "platform/own_folder.h"

namespace ov {

inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kSettingsBackupName = "settings.backup.json";

// The text of the settings file `name` in the data folder when it is a file of the player's own
// whose text counts (read_usable_settings); nullopt otherwise.
std::optional<std::string> usable_settings_text(OwnFolder& data, const std::string& name);

// The live settings at start: settings.json, else settings.backup.json, else the defaults. A
// file counts only when it is a file of the player's own whose text counts. Never fails.
Settings load_settings(OwnFolder& data);
// The same for the data folder at `root` (the defaults when it is not the player's own).
Settings load_settings(const std::filesystem::path& root);

}  // namespace ov
