#include "settings/storage.h"

#include <optional>
#include <string>

#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "settings/validation.h"

namespace ov {
namespace {

std::optional<Settings> load_one(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto text = read_whole_file(path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto record = read_settings_document(*text);
  if (!record.ok()) return std::nullopt;
  if (!validate_settings(record.value()).ok()) return std::nullopt;
  return std::move(record).value();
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
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(current, ec))) {
    std::filesystem::copy_file(current, data_root / "settings.backup.json",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return fail(os_error_text(ec));
  }
  return write_file_durably(current, write_settings_pretty(settings));
}

}  // namespace ov
