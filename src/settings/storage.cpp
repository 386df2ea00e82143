#include "settings/storage.h"

#include "settings/validation.h"

namespace ov {

Status save_settings_file(const std::filesystem::path& data_root, const Settings& settings) {
  if (Status valid = validate_settings(settings); !valid.ok()) return valid;

  auto data = OwnFolder::data_folder(data_root);
  if (!data.ok()) return std::move(data).take_error();
  // Only a file that reads as a valid record becomes the backup: an unusable settings.json
  // (the live record then came from the backup) must never replace the one good copy. The
  // backup is put in place whole (a crash leaves the old or the new one); whatever stands at
  // either name, or at a side name, and is not a file of the player's own is set aside first.
  if (auto text = usable_settings_text(data.value(), kSettingsFileName)) {
    if (Status copied = data.value().replace(kSettingsBackupName, *text); !copied.ok())
      return copied;
  }
  return data.value().write_durably(kSettingsFileName, write_settings_pretty(settings),
                                    kSettingsFileLimit);
}

}  // namespace ov
