// The player's preferences: fields, defaults and their JSON forms.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace ov {

// The community's invite link, used while the player has not set another.
inline constexpr const char* kDefaultDiscordUrl = "https://discord.gg/ombrevale-players";

struct Settings {
  std::string language = "vi";
  std::string theme = "cyan";
  std::string game_path;
  std::string mode = "modded";
  bool sound = true;
  bool hover_sound = false;
  float volume = 0.24f;
  bool reduced_effects = false;
  std::string discord_url = kDefaultDiscordUrl;
  std::string ticket_url;
  std::string vanilla_address;
  std::string modded_address;
  std::string update_url;
  std::string news_url;
  std::string manifest_path;
  bool steam_linked = false;
  std::string steam_id;

  bool operator==(const Settings&) const = default;
};

inline constexpr int kSettingsFieldCount = 17;
// The number settings_field_index gives for a key that is not a field.
inline constexpr int kSettingsIgnore = 17;

Settings default_settings();
Settings clone_settings(const Settings& s);

// The field number 0..16 of a JSON key (exact, case-sensitive), or kSettingsIgnore.
int settings_field_index(std::string_view key);

// Reads one record from JSON text (object or array form) and stops after it; what follows is
// not looked at. Errors end with " at line L column C".
Result<Settings> read_settings_json(std::string_view text);

// The same, but only white space may follow the record ("trailing characters" otherwise):
// the rule for settings.json and its backup.
Result<Settings> read_settings_document(std::string_view text);

// Reads a record from an already parsed value (the page's argument); errors carry no
// position.
Result<Settings> read_settings_value(const Json& v);

// Keys in declared order. Compact: no white space; pretty: 19 lines, no final line feed.
std::string write_settings_compact(const Settings& s);
std::string write_settings_pretty(const Settings& s);

// The record as the answer of get_settings and save_settings: its compact text, keys in
// declared order (a json::verbatim value).
Json answer_settings(const Settings& s);

// The record as a JSON object. Its keys come out sorted when written; volume is stored as the
// double whose shortest text is the float's shortest text, so it writes as 0.24, not
// 0.23999999463558197.
Json settings_to_json(const Settings& s);

}  // namespace ov
