#include "game/game_folder.h"

#include "app/app_state.h"
#include "settings/validation.h"

namespace ov {

Result<std::filesystem::path> configured_game_folder(AppState& state) {
  std::string game_path;
  {
    auto settings = lock_or_throw(state.currentSettings);
    game_path = settings->game_path;
  }
  if (game_path.empty()) return fail("Select a game folder in Settings first");
  return check_game_folder(game_path);
}

}  // namespace ov
