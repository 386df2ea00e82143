// settings.json and its backup copy in the data root, read as the launcher reads them at start;
// the engine reads the player's choices the same way, so both judge the same record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings_record.h"

namespace ov {

// The most either settings file may hold: the record's 17 fields with room to spare. A larger
// file is skipped like an unreadable one.
inline constexpr uint64_t kSettingsFileLimit = 1 << 20;

// The record a settings file's text holds when it counts: UTF-8, one record (object or array
// form) followed by nothing but white space, and valid.
std::optional<Settings> read_usable_settings(std::string_view text);

// The text of a settings file (settings.json or its backup) when it is a regular file whose text
// counts; nullopt otherwise.
std::optional<std::string> usable_settings_text(const std::filesystem::path& file);

// The live settings at start: settings.json, else settings.backup.json, else the defaults. A
// file counts only when it is a regular file whose text counts. Never fails and writes nothing.
Settings load_settings(const std::filesystem::path& data_root);

}  // namespace ov
