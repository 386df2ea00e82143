// The text of settings.json and its backup copy, judged as the launcher judges it at start; the
// engine reads the player's choices the same way, so both judge the same record. The files
// themselves are read through the data folder's rule (platform/saved_settings.h).
#pragma once

#include <cstdint>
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

}  // namespace ov
