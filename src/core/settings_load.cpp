#include "core/settings_load.h"

#include <string>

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

}  // namespace ov
