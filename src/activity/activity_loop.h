// The activity thread's loop: one play-session tick at once, then one every 15 s.
#pragma once

#include <chrono>
#include <functional>

namespace ov {

class AppState;
class SystemSnapshot;

inline constexpr std::chrono::seconds kActivityTickPause{15};

struct ActivityLoopHooks {
  // The shared state, looked up anew before every tick; null ends the loop.
  std::function<AppState*()> lookup;
  std::function<void(AppState&, SystemSnapshot&)> tick;
  std::function<void(std::chrono::seconds)> sleep;
};

// Runs until lookup gives nothing. The running launcher's loop never ends.
void run_activity_loop_with(const ActivityLoopHooks& hooks, SystemSnapshot& snapshot);

}  // namespace ov
