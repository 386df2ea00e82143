// Hands an address to the desktop's default handler: the browser for web links, the Steam
// client for steam:// addresses.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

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
// not as our child; inside a sandbox, GIO's request to the desktop portal.
std::shared_ptr<LinkOpener> make_desktop_link_opener();

// The short line a failed hand-over shows: the first line of the handler's message, cut to a
// length a notice can show, or `when_silent` when it said nothing.
std::string link_failure_line(std::string_view message, std::string_view when_silent);

}  // namespace ov
