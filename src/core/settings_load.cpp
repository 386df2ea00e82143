#include "core/settings_load.h"

#include <string>

#include "core/file_io.h"
#include "core/settings_validation.h"
#include "core/utf8.h"

namespace ov {

std::optional<Settings> read_usable_settings(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto record = read_settings_document(text);
  if (!record.ok()) return std::nullopt;
  if (!validate_settings(record.value()).ok()) return std::nullopt;
  return std::move(record).value();
}

namespace {

// A settings file whose text counts: the text and the record it holds, each read once.
struct UsableFile {
  std::string text;
  Settings record;
};

std::optional<UsableFile> usable_settings_file(const std::filesystem::path& file) {
  // Anything but a regular file, or one over the limit, counts as no file.
  auto text = read_whole_file(file, kSettingsFileLimit);
  if (!text) return std::nullopt;
  auto record = read_usable_settings(*text);
  if (!record) return std::nullopt;
  return UsableFile{std::move(text).value(), std::move(*record)};
}

}  // namespace

std::optional<std::string> usable_settings_text(const std::filesystem::path& file) {
  auto usable = usable_settings_file(file);
  if (!usable) return std::nullopt;
  return std::move(usable->text);
}

Settings load_settings(const std::filesystem::path& data_root) {
  for (const char* name : {"settings.json", "settings.backup.json"}) {
    if (auto usable = usable_settings_file(data_root / name)) return std::move(usable->record);
  }
  return default_settings();
}

}  // namespace ov
