// The game-status routines on the running launcher's own state and channel.
#include "app/app_state.h"
#include "game/game_status.h"
#include "platform/system_snapshot.h"
#include "runtime/commands.h"

namespace ov {

bool is_game_running(AppState& state) {
  auto guard = lock_or_throw(state.systemSnapshot);
  return is_game_running(*guard);
}

Json read_game_status() {
  auto processes = make_procfs_process_source();
  return read_game_status(*processes, launch_records(process_env, is_test_channel()));
}

}  // namespace ov
