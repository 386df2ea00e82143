// Hands an address to the desktop's default handler: the browser for web links, the Steam
// client for steam:// addresses.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/tool_runner.h"

namespace ov {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Waits until the hand-over has finished; fails with one short line for the player. The
  // handler's whole diagnostic output, which a browser makes many lines long, is left in
  // `details` for the log (empty when there is none).
  virtual Status open(const std::string& address, std::string& details) = 0;
};

// xdg-open with the address as its one argument.
std::shared_ptr<LinkOpener> make_xdg_link_opener(std::shared_ptr<ToolRunner> runner);

// The short line a failed hand-over shows: the first line of the opener's message, cut to a
// length a notice can show, or its exit status when it said nothing.
std::string link_failure_line(std::string_view tool, int exit_code, std::string_view message);

}  // namespace ov
