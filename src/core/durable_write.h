// Replacing a data file so that it holds either its old or its new content, never a mix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace ov {

// The side file beside target with its extension replaced ("settings.json" -> "settings.pending").
std::filesystem::path side_file_path(const std::filesystem::path& target, std::string_view ext);

// The side file a durable write puts the new bytes in before they take the target's place
// ("settings.json" -> "settings.pending"); one cut off on its way stays behind under this name.
std::filesystem::path pending_file_path(const std::filesystem::path& target);

// The permission bits a durable write gives the file it puts in place.
enum class TargetMode {
  // The usual ones for a new file (0666 less the umask).
  Fresh,
  // Those the target has, for a file whose mode is its owner's choice (a game's settings file
  // the player made read-only stays read-only); the usual ones when there is no target yet.
  Kept,
  // The player's alone (0600), for a copy of a file that may hold what others must not read,
  // and for the launcher's own files; its previous copy is the player's alone too.
  Private,
};

// Writes bytes to the "pending" side file and flushes it, copies an existing target to the
// "previous" side file, then renames the pending file over the target and flushes the folder.
// The side files are created afresh, never written through a link planted at their names, and
// with their final permission bits from the start (the pending file those the target gets, the
// previous copy the target's own): at no moment can more accounts open them than the file.
// The target's folder must exist. On failure the target and its previous copy are as they were
// and no pending file is left: a write that fails (a full disk) takes back the room it took. The
// error text names no path. The previous copy is itself written under a pending name
// ("previous.pending") and renamed into place once whole. Each of these writes holds the folder's
// lock (FolderLock) throughout, so writers in several processes never meet at the side names. The
// previous copy is kept only of a regular file at the target's name itself (a link there is not
// followed) of at most `previous_limit` bytes, the most the file's reader takes; of anything else
// no copy is made and the write goes on.
Status write_file_durably(const std::filesystem::path& target, std::string_view bytes,
                          std::uint64_t previous_limit, TargetMode mode = TargetMode::Fresh);

// The same for the file `name` in the folder open as `dir` (an O_PATH descriptor will do): every
// step is made in that folder, whatever takes its path's names meanwhile.
Status write_file_durably_at(int dir, const std::filesystem::path& name, std::string_view bytes,
                             std::uint64_t previous_limit, TargetMode mode = TargetMode::Fresh);

// The same without the previous copy: the target holds its old or its new bytes whatever
// happens, for a file that is itself a copy kept aside (the settings backup).
Status replace_file_whole(const std::filesystem::path& target, std::string_view bytes);

// The same for a file that holds a secret: the pending file is made anew, readable and writable
// by the owner only, and never through a link or into a file that is already there; no
// "previous" copy is kept, since it would hold the older secret. As every durable write, a
// failed one leaves no pending file.
Status write_private_file_durably(const std::filesystem::path& target, std::string_view bytes);
// The same for the file `name` in the folder open as `dir`.
Status write_private_file_durably_at(int dir, const std::filesystem::path& name,
                                     std::string_view bytes);

}  // namespace ov
