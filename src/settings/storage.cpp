#include "settings/storage.h"

#include <optional>
#include <string>

#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/utf8.h"
#include "settings/validation.h"

namespace ov {
namespace {

// A record file that counts: UTF-8, one record followed by nothing but white space, valid.
std::optional<Settings> read_usable(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto record = read_settings_document(text);
  if (!record.ok()) return std::nullopt;
  if (!validate_settings(record.value()).ok()) return std::nullopt;
  return std::move(record).value();
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path, kSettingsFileLimit);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

std::optional<Settings> load_one(const std::filesystem::path& path) {
  auto text = read_regular_file(path);
  if (!text) return std::nullopt;
  return read_usable(*text);
}

}  // namespace

Settings load_settings(const std::filesystem::path& data_root) {
  for (const char* name : {"settings.json", "settings.backup.json"}) {
    if (auto record = load_one(data_root / name)) return std::move(*record);
  }
  return default_settings();
}

Status save_settings_file(const std::filesystem::path& data_root, const Settings& settings) {
  if (Status valid = validate_settings(settings); !valid.ok()) return valid;

  const std::filesystem::path current = data_root / "settings.json";
  // Only a file that reads as a valid record becomes the backup: an unusable settings.json
  // (the live record then came from the backup) must never replace the one good copy. The
  // backup is put in place whole (a crash leaves the old or the new one), and a link planted
  // at its name is replaced, not written through.
  if (auto text = read_regular_file(current); text && read_usable(*text)) {
    if (Status copied = replace_file_whole(data_root / "settings.backup.json", *text); !copied.ok())
      return copied;
  }
  return write_file_durably(current, write_settings_pretty(settings));
}

}  // namespace ov
