// The launcher's data folder is the player's own: the settings, the log and the engine kept
// there are never put where another account could read, swap or replace them.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "core/unique_fd.h"
#include "platform/account_rule.h"
#include "platform/checked_walk.h"

namespace ov {

// The walk to the data folder at `root` by the rule below, the folders missing on its way made
// only with `make_missing`: an O_PATH descriptor, or the system's failure, its number kept. A
// check that stopped the walk (EPERM, ELOOP) says where in `stop`, which is left empty
// otherwise.
Result<UniqueFd> walk_to_data_folder(const std::filesystem::path& root, AccountRule& accounts,
                                     bool make_missing, WalkStop& stop);

// Opens the data folder at `root` (a relative path is taken from the working folder), making it
// and every missing folder above it the player's alone (0700). The folder must be the player's
// own that no other account can write (AccountRule); every folder on the way the player's or
// root's and, where another account can write it, sticky (so none can put another folder in
// its place); every link on the way the player's or root's. An O_PATH descriptor of the folder,
// or the text of the failure: the refusal below, or the system's text. `refused`, when given,
// learns where the check stopped for a refusal.
Result<UniqueFd> open_data_folder(const std::filesystem::path& root, AccountRule& accounts,
                                  WalkStop* refused = nullptr);

// "The data folder <root> is not yours alone: " and why, naming where the check stopped:
// "another account owns <folder>", "other accounts can write <folder>" (followed, for a folder
// of the player's own, by "; close it with: chmod go-w <folder>"), or "<path> is a link that may
// be another account's".
std::string data_folder_refusal(const std::filesystem::path& root, const WalkStop& stop);
// The same in Vietnamese, for the window that tells it.
std::string data_folder_refusal_in_vietnamese(const std::filesystem::path& root,
                                              const WalkStop& stop);

// The text as one word of a shell command the player is told to run: quoted unless it needs no
// quotes.
std::string shell_word(const std::string& text);

}  // namespace ov
