// settings.json and its backup copy in the data root.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/settings_record.h"
#include "core/result.h"

namespace ov {

// The live settings at start: settings.json, else settings.backup.json, else the defaults. A
// file counts only when it is UTF-8, holds one record followed by nothing but white space and
// passes validation. Never fails and writes nothing.
Settings load_settings(const std::filesystem::path& data_root);

// Validates the record, copies settings.json to settings.backup.json when it holds a usable
// record (an unusable one never replaces the backup) and writes the record durably as
// settings.json. Takes no lock: callers hold the settings lock around it.
Status save_settings_file(const std::filesystem::path& data_root, const Settings& settings);

// The most either settings file may hold: the record's 17 fields with room to spare. A larger
// file is skipped like an unreadable one.
inline constexpr uint64_t kSettingsFileLimit = 1 << 20;

}  // namespace ov
