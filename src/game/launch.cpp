#include "game/launch.h"

#include "app/app_state.h"
#include "logs/log.h"
#include "steam/launch_activity.h"

namespace ov {

JsonResult launch_game_with(AppState& state, const GameDeps& deps) {
  Settings copy;
  {
    auto settings = lock_or_throw(state.currentSettings);
    copy = clone_settings(*settings);
  }
  Json args = Json::object();
  args["gamePath"] = copy.game_path;
  args["mode"] = copy.mode;
  auto answer = deps.engine("launch", std::move(args));
  if (!answer.ok()) return answer;
  auto recorded = record_launch_activity(state, deps, copy.mode);
  // The game has been started either way; a lost history line must not tell the player that
  // the launch failed. Log lines are fixed messages, so the cause is not part of it.
  if (!recorded.ok()) append_log_line(state, "game.activity.write_failed");
  append_log_line(state, "game.launch_requested");
  return answer;
}

}  // namespace ov
