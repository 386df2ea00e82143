#include "core/start_refusal.h"

#include <utility>

#include "core/fill_text.h"
#include "core/player_texts.h"

namespace ov {

StartRefusal start_refusal(std::string_view error, std::string_view error_in_vietnamese,
                           std::vector<std::string> commands, std::vector<std::string> paths) {
  const std::string english(error);
  const std::string vietnamese(error_in_vietnamese);
  StartRefusal refusal;
  refusal.line = fill_text(texts::kStartupFailed, {{"error", english}});
  refusal.text = fill_text(texts::kStartupFailedVi, {{"error", vietnamese}}) + "\n\n" +
                 fill_text(texts::kStartupRefused, {{"error", english}});
  refusal.button = std::string(texts::kStartupCloseVi) + " / " + std::string(texts::kStartupClose);
  refusal.commands = std::move(commands);
  refusal.paths = std::move(paths);
  return refusal;
}

}  // namespace ov
