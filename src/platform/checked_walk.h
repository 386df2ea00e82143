// Opening a path one step at a time so that each step is checked by the account rule: how the
// launcher reaches the game's files in a Steam library other accounts may write, and the
// marker beside its executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "platform/account_rule.h"

namespace ov {

struct WalkRule {
  AccountRule* accounts = nullptr;
  // Links met at the steps are followed when they are the player's own, and their targets are
  // walked the same way (see open_checked_folder); false: a link at any step fails with ELOOP.
  bool follow_links = true;
  // What is owned by root counts as well as the player's own (root may write anything anyway).
  bool root_owner_too = false;
  // A folder missing at a step is made, the player's alone (0700), and walked on. A folder that
  // another process makes or removes at the name meanwhile is looked at again. A walk that fails
  // removes the folders it made (while they are empty).
  bool make_missing = false;
  // A folder on the way the player may not look into (EACCES) is told in the walk's stop
  // (WalkStop::no_entry); otherwise the stop says nothing of it.
  bool tell_no_entry = false;
};

// Where a walk stopped short, for the refusal the player reads (see not_own_text).
struct WalkStop {
  std::filesystem::path at;  // the entry it stopped at, as the system names it now
  bool link = false;         // a link there may not be followed
  bool entry = false;        // `at` is the entry sought rather than a folder on the way
  // For a folder it stopped at: shown as another account's (neither the player's nor root's) on
  // a file system that keeps owners of its own, or the player's own with modes that let other
  // accounts write it (which the player can close).
  bool anothers = false;
  bool players_but_open = false;
  // The same folder is root's (and the player is not root), on a file system that keeps owners
  // of its own; `open`: other accounts can write it.
  bool roots = false;
  bool open = false;
  // It lies on a drive mounted for another account: one whose owners and modes are the mount's
  // and show another than the player, or a FUSE mount another account made. Where the drive is
  // mounted and what from (a device, an image), as the system's mount table says, and the type
  // that mounts it again through the same driver (remount_type; empty where it cannot be told).
  bool drive_for_another = false;
  std::string mount_point = {};
  std::string mount_source = {};
  std::string mount_type = {};
  // `at` is the folder sought itself (the walk's last step), not one on its way. Then
  // `mount_root`: a drive is mounted on it (it cannot be moved), and `movable`: it is not, and
  // the folder that holds it is the player's own to rename entries in (owned by the player, who
  // may write it), so the player can move it aside.
  bool sought = false;
  bool mount_root = false;
  bool movable = false;
  // The folder `at` (on the way) does not let the player look into it (EACCES); nothing else of
  // it is told.
  bool no_entry = false;
  // A folder the walk was to make (WalkRule::make_missing) and could not: its name, in the folder
  // `unmade_in`, which the fields above describe (`at` stays empty); the walk's error is why.
  std::filesystem::path unmade_in = {};
  std::string unmade = {};
};

// Opens the folder `steps` name below the folder open as `dirfd`, one name at a time, and
// checks each folder on its open descriptor, so what is checked is what is used:
//   - each folder a step reaches is owned by the player (or root where the rule says so) and no
//     other account can write it;
//   - a link at a step counts only when it is the player's own (or root's where the rule says
//     so); its target is walked the same way, the folders it passes through owned by the player
//     or root and, when another account can write them, sticky (so no other account can replace
//     what the player or root keeps there), and every further link on its way the player's or
//     root's; the folder it leads to at last is checked as the step's own.
// On a file system whose owners and modes are the mount's (AccountRule) no link is followed:
// nobody can tell who made it.
// The folder open as `dirfd` itself is not checked. An O_PATH descriptor, or -1 with errno:
// ENOENT or ENOTDIR for a step that is not there or not a folder, EPERM for a step another
// account owns or can write (or a link of another account's), ELOOP for a link where none may
// be (or too many), EACCES for a folder on the way the player may not look into. `stop`, when
// given, learns where an EPERM or ELOOP came from (and an EACCES, as the rule says).
int open_checked_folder(int dirfd, const std::vector<std::string>& steps, const WalkRule& rule,
                        WalkStop* stop = nullptr);

// The folder at an absolute path, walked from the file system's root: the folders on the way
// each as a link's target passes through them (owned by the player or root and, where another
// account can write them, sticky), links on the way followed by the same rule, and the last
// folder checked as a step's. `stop` and the answer as for open_checked_folder.
int open_checked_path(const std::filesystem::path& absolute, const WalkRule& rule,
                      WalkStop* stop = nullptr);

// The entry at `name` in the folder open as `dirfd`, a link there followed by the same rule as
// a step: the folder that holds what it leads to at last, checked as a step's folder (owned by
// the player, or root, and no other account can write it), and the name there of that entry,
// which is no link. Nothing is checked of the entry itself. 0, or an errno as above.
struct CheckedEntry {
  UniqueFd folder;  // O_PATH
  std::string name;
};
int find_checked_entry(int dirfd, const std::string& name, const WalkRule& rule, CheckedEntry& out,
                       WalkStop* stop = nullptr);

// Where an entry found so lies, as the system names it now (a link may have led elsewhere), or
// `shown` when that cannot be told.
std::filesystem::path checked_entry_path(const CheckedEntry& entry,
                                         const std::filesystem::path& shown);

// The components of a relative path, for the steps of a walk.
std::vector<std::string> path_steps(const std::filesystem::path& relative);

// The path the open descriptor names now (its canonical form), or an empty path.
std::filesystem::path path_of_open(int fd);

}  // namespace ov
