#include "activity/activity_loop.h"

#include <thread>

#include "activity/commands.h"
#include "activity/session_tracker.h"
#include "app/app_state.h"
#include "platform/system_snapshot.h"

namespace ov {

void run_activity_loop_with(const ActivityLoopHooks& hooks, SystemSnapshot& snapshot) {
  for (;;) {
    AppState* state = hooks.lookup();
    if (state == nullptr) return;
    try {
      hooks.tick(*state, snapshot);
    } catch (...) {
      // A tick reports nothing; a poisoned settings lock only costs this tick.
    }
    hooks.sleep(kActivityTickPause);
  }
}

void run_activity_loop(AppState& state) {
  SystemSnapshot snapshot;
  ActivityLoopHooks hooks;
  hooks.lookup = [&state] { return &state; };
  hooks.tick = [](AppState& s, SystemSnapshot& snap) { track_play_session(s, snap); };
  hooks.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
  run_activity_loop_with(hooks, snapshot);
}

}  // namespace ov
