// Hands an address to the desktop's default handler: the browser for web links, the Steam
// client for steam:// addresses.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/spawn.h"

namespace ov {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Returns once the handler has been started, never waiting for it to end; fails with one
  // short line for the player when no handler could be started. The handler's whole message is
  // left in `details` for the log (empty when there is none).
  virtual Status open(const std::string& address, std::string& details) = 0;
};

// The handler the desktop has registered for the address's scheme (a `.desktop` file named by
// `mimeapps.list`), started through GIO in a session of its own with null standard streams and
// not as our child; inside a sandbox, GIO's request to the desktop portal. For web addresses
// where GIO finds no handler it can start, the commands of $BROWSER in turn (see
// browser_commands), each started as start_detached starts a program; when none starts, GIO's
// failure is the answer.
std::shared_ptr<LinkOpener> make_desktop_link_opener();

// Starts `spec` as a handler is started: in a session of its own, with null standard streams and
// none of our other descriptors, and not as our child (a short-lived intermediate process starts
// it), so nothing waits for it, holds it or ends it. Returns once it runs; a start that fails at
// once (no such program, not executable) answers the system's error text.
Status start_detached(const SpawnSpec& spec);

// The commands a $BROWSER value names for `address`, in order: the value split at colons, each
// part split at white space into its program and arguments (no shell and no quoting, as the
// convention's users split it), every "%s" in an argument replaced by the address, or the
// address appended as the last argument when no argument holds "%s". Empty parts are skipped.
std::vector<std::vector<std::string>> browser_commands(std::string_view browser,
                                                       const std::string& address);

// The short line a failed hand-over shows: the first line of the handler's message, cut to a
// length a notice can show, or `when_silent` when it said nothing.
std::string link_failure_line(std::string_view message, std::string_view when_silent);

// A failed hand-over's whole message for the log: its lines joined by " | ", cut to a length a
// log line keeps.
std::string link_failure_log_text(std::string_view details);

}  // namespace ov
