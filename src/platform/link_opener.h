// Hands an address to the desktop's default handler: the browser for web links, the Steam
// client for steam:// addresses.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "platform/tool_runner.h"

namespace ov {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Waits until the hand-over has finished; fails with one text.
  virtual Status open(const std::string& address) = 0;
};

// xdg-open with the address as its one argument.
std::shared_ptr<LinkOpener> make_xdg_link_opener(std::shared_ptr<ToolRunner> runner);

}  // namespace ov
