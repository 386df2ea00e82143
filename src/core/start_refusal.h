// A refusal to start, from the setup step to the window that tells it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ov {

// A refusal to start as the player is told it: `line` on the standard error stream and, where a
// display is open, a small window of its own showing `text` with one button, `button`.
// `commands`: the commands the text tells the player to run, each standing on a line of its own
// in it (indented), which the window shows apart from the sentences, whole and selectable;
// `paths`: the paths its sentences name, which the window keeps whole on their line.
struct StartRefusal {
  std::string line;
  std::string text;
  std::string button;
  std::vector<std::string> commands = {};
  std::vector<std::string> paths = {};
};

// The refusal of `error` (a text of the table, or a system's): on the error stream
// texts::kStartupFailed with it; in the window the Vietnamese form first (the launcher's
// default language: the player's own choice is kept in the data folder, which may be the one
// refused), then the English, and one button labelled in both languages. `commands` and `paths`:
// those the two forms tell and name, the same in both.
StartRefusal start_refusal(std::string_view error, std::string_view error_in_vietnamese,
                           std::vector<std::string> commands = {},
                           std::vector<std::string> paths = {});

}  // namespace ov
