// The refusal of something that is not the player's own: one text per cause, naming the folder
// or file as the system names it now, and saying that nothing was changed. The page knows each
// text by its fixed words and shows it in the player's language with the path as it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/checked_walk.h"

namespace ov {

enum class NotOwnCause {
  OthersCanWrite,  // another account owns it or can write it (AccountRule)
  NotPlainFile,    // not a regular file of the player's own: a link, a pipe, a device …
  NotPlainFolder,  // a link, or another account's link, where a folder of the player's own belongs
};

// "Other accounts can write <path>; nothing was changed",
// "<path> is not a plain file of your own; nothing was changed",
// "<path> is not a plain folder of your own; nothing was changed".
std::string not_own_text(NotOwnCause cause, const std::filesystem::path& what);

// The text for where a checked walk stopped.
std::string not_own_text(const WalkStop& stop);

// Whether a command's error text is one of these refusals.
bool is_not_own_text(std::string_view text);

}  // namespace ov
