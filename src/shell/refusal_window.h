// A refusal to start shown in a small window of its own where a display is open: a player who
// starts the launcher from a desktop menu sees no terminal. Each part of the text can be selected
// (a command it tells stands apart on a line of its own, a double click takes it whole, and its
// paths stay whole), the window keeps to the screen (the text scrolls where it is larger), and the
// one button, Enter or Escape closes it.
#pragma once

#include <string>
#include <string_view>

#include "core/start_refusal.h"

namespace ov::shell {

// Shows `refusal` titled `title`, with the PNG picture `window_icon` as its icon, until the
// player closes it; returns at once where no display is open.
void show_refusal(const StartRefusal& refusal, const std::string& title,
                  std::string_view window_icon);

}  // namespace ov::shell
