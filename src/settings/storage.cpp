#include "settings/storage.h"

#include "core/durable_write.h"
#include "settings/validation.h"

namespace ov {

Status save_settings_file(const std::filesystem::path& data_root, const Settings& settings) {
  if (Status valid = validate_settings(settings); !valid.ok()) return valid;

  const std::filesystem::path current = data_root / "settings.json";
  // Only a file that reads as a valid record becomes the backup: an unusable settings.json
  // (the live record then came from the backup) must never replace the one good copy. The
  // backup is put in place whole (a crash leaves the old or the new one), and a link planted
  // at its name is replaced, not written through.
  if (auto text = usable_settings_text(current)) {
    if (Status copied = replace_file_whole(data_root / "settings.backup.json", *text); !copied.ok())
      return copied;
  }
  return write_file_durably(current, write_settings_pretty(settings), kSettingsFileLimit);
}

}  // namespace ov
