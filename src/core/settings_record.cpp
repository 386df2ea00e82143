#include "core/settings_record.h"

#include <array>
#include <cstdlib>

#include "core/json/decoder.h"
#include "core/json/record_writer.h"

namespace ov {
namespace {

using json::Field;
using json::TextDecoder;

template <std::string Settings::*M>
Field<Settings> text_field(const char* key) {
  return {key, true, [](TextDecoder& d, Settings& s) { s.*M = d.read_string(); },
          [](const Json& v, Settings& s) { s.*M = json::value_string(v); }};
}

template <bool Settings::*M>
Field<Settings> flag_field(const char* key) {
  return {key, true, [](TextDecoder& d, Settings& s) { s.*M = d.read_bool(); },
          [](const Json& v, Settings& s) { s.*M = json::value_bool(v); }};
}

// Declared order: the order of keys when written and of elements in the array form. A short
// array leaves the fields after its last element at their defaults.
const std::array<Field<Settings>, kSettingsFieldCount>& settings_fields() {
  static const std::array<Field<Settings>, kSettingsFieldCount> fields = {
      text_field<&Settings::language>("language"),
      text_field<&Settings::theme>("theme"),
      text_field<&Settings::game_path>("gamePath"),
      text_field<&Settings::mode>("mode"),
      flag_field<&Settings::sound>("sound"),
      flag_field<&Settings::hover_sound>("hoverSound"),
      Field<Settings>{"volume", true, [](TextDecoder& d, Settings& s) { s.volume = d.read_f32(); },
                      [](const Json& v, Settings& s) { s.volume = json::value_f32(v); }},
      flag_field<&Settings::reduced_effects>("reducedEffects"),
      text_field<&Settings::discord_url>("discordUrl"),
      text_field<&Settings::ticket_url>("ticketUrl"),
      text_field<&Settings::vanilla_address>("vanillaAddress"),
      text_field<&Settings::modded_address>("moddedAddress"),
      text_field<&Settings::update_url>("updateUrl"),
      text_field<&Settings::news_url>("newsUrl"),
      text_field<&Settings::manifest_path>("manifestPath"),
      flag_field<&Settings::steam_linked>("steamLinked"),
      text_field<&Settings::steam_id>("steamId"),
  };
  return fields;
}

Settings read_from_text(TextDecoder& d) {
  Settings s = default_settings();
  json::read_record<Settings>(d, "Settings", settings_fields(), s, json::ArrayForm::MayEndEarly);
  return s;
}

std::string write_settings(const Settings& s, bool pretty) {
  std::string out;
  json::ContainerWriter w(out, true, pretty, 0);
  w.text("language", s.language);
  w.text("theme", s.theme);
  w.text("gamePath", s.game_path);
  w.text("mode", s.mode);
  w.flag("sound", s.sound);
  w.flag("hoverSound", s.hover_sound);
  w.raw("volume", json::write_f32(s.volume));
  w.flag("reducedEffects", s.reduced_effects);
  w.text("discordUrl", s.discord_url);
  w.text("ticketUrl", s.ticket_url);
  w.text("vanillaAddress", s.vanilla_address);
  w.text("moddedAddress", s.modded_address);
  w.text("updateUrl", s.update_url);
  w.text("newsUrl", s.news_url);
  w.text("manifestPath", s.manifest_path);
  w.flag("steamLinked", s.steam_linked);
  w.text("steamId", s.steam_id);
  w.finish();
  return out;
}

}  // namespace

Settings default_settings() {
  return Settings{};
}

Settings clone_settings(const Settings& s) {
  return s;
}

int settings_field_index(std::string_view key) {
  const auto& fields = settings_fields();
  for (int i = 0; i < kSettingsFieldCount; ++i) {
    if (key == fields[static_cast<std::size_t>(i)].key) return i;
  }
  return kSettingsIgnore;
}

Result<Settings> read_settings_json(std::string_view text) {
  return json::decode_text<Settings>(text, read_from_text, false);
}

Result<Settings> read_settings_document(std::string_view text) {
  return json::decode_text<Settings>(text, read_from_text, true);
}

Result<Settings> read_settings_value(const Json& v) {
  return json::decode_value<Settings>(v, [](const Json& j) {
    Settings s = default_settings();
    json::read_record_value<Settings>(j, "Settings", settings_fields(), s,
                                      json::ArrayForm::MayEndEarly);
    return s;
  });
}

std::string write_settings_compact(const Settings& s) {
  return write_settings(s, false);
}

std::string write_settings_pretty(const Settings& s) {
  return write_settings(s, true);
}

Json answer_settings(const Settings& s) {
  return json::verbatim(write_settings_compact(s));
}

Json settings_to_json(const Settings& s) {
  Json volume = nullptr;
  const std::string text = json::write_f32(s.volume);
  if (text != "null") volume = std::strtod(text.c_str(), nullptr);
  return Json{{"language", s.language},
              {"theme", s.theme},
              {"gamePath", s.game_path},
              {"mode", s.mode},
              {"sound", s.sound},
              {"hoverSound", s.hover_sound},
              {"volume", volume},
              {"reducedEffects", s.reduced_effects},
              {"discordUrl", s.discord_url},
              {"ticketUrl", s.ticket_url},
              {"vanillaAddress", s.vanilla_address},
              {"moddedAddress", s.modded_address},
              {"updateUrl", s.update_url},
              {"newsUrl", s.news_url},
              {"manifestPath", s.manifest_path},
              {"steamLinked", s.steam_linked},
              {"steamId", s.steam_id}};
}

}  // namespace ov
