// A process WebKit starts for the window that ends as it starts, before WebKit knows it as
// started. WebKit starts each of its processes and then reads, from a socket the new process
// writes, its process id. A process that ends before it wrote it (killed in its first few hundred
// milliseconds, or crashed while it loads its libraries) leaves WebKit a short read, and WebKit
// ends the program with g_error ("readPIDFromPeer: Unexpected short read from PID socket",
// status 133). Its error is fatal whatever is done with it; its state cannot be trusted past it,
// nor GTK's in the middle of WebKit's work. So the launcher takes that error before it ends the
// program: it ends as it would end (says so, asks its engine to stop), and a fresh image of itself
// (same file, same arguments) tells the player why in the refusal's window.
#pragma once

#include <functional>
#include <optional>

#include "core/start_refusal.h"

namespace ov::shell {

using TellRefusal = std::function<std::optional<StartRefusal>()>;

// First thing in a run: when this image is the fresh one a launcher handed such an end to, it
// names itself as the launcher, reaps the processes WebKit left it, gets the refusal from
// `refusal` and hands it to `tell` (which shows it and ends the program); it ends with status 1
// when there is nothing to tell. Otherwise it returns at once.
void tell_start_failure_if_handed_over(const TellRefusal& refusal,
                                       const std::function<void(const StartRefusal&)>& tell);

// From now on (before WebKit starts) WebKit's error for such a process ends the launcher:
// `ending` runs once (the launcher's own end; it returns the refusal), then the program replaces
// its image with the fresh one. Where no fresh image can start, the refusal's line goes to the
// standard error stream and the program ends (status 1).
void hand_start_failures_to_fresh_image(TellRefusal ending);

}  // namespace ov::shell
