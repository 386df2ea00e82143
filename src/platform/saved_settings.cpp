#include "platform/saved_settings.h"

namespace ov {
namespace {

// A settings file whose text counts: the text and the record it holds, each read once.
struct UsableFile {
  std::string text;
  Settings record;
};

std::optional<UsableFile> usable_settings_file(OwnFolder& data, const std::string& name) {
  // Anything but a file of the player's own, or one over the limit, counts as no file.
  LimitedRead text = data.read(name, kSettingsFileLimit);
  if (!text.ok) return std::nullopt;
  auto record = read_usable_settings(text.bytes);
  if (!record) return std::nullopt;
  return UsableFile{std::move(text.bytes), std::move(*record)};
}

}  // namespace

std::optional<std::string> usable_settings_text(OwnFolder& data, const std::string& name) {
  auto usable = usable_settings_file(data, name);
  if (!usable) return std::nullopt;
  return std::move(usable->text);
}

Settings load_settings(OwnFolder& data) {
  for (const char* name : {kSettingsFileName, kSettingsBackupName}) {
    if (auto usable = usable_settings_file(data, name)) return std::move(usable->record);
  }
  return default_settings();
}

Settings load_settings(const std::filesystem::path& root) {
  auto data = OwnFolder::data_folder(root);
  if (!data.ok()) return default_settings();
  return load_settings(data.value());
}

}  // namespace ov
