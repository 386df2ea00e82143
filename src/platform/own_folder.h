// The one way the launcher, its engine and the update code reach what they keep in the data
// folder: its files, records, side files, locks and log, and the folders below it. Every entry
// they read, write, run, append to or remove there is the player's own: owned by the player, no
// other account can write it (AccountRule: others, a group with another member, an ACL), and no
// link. Whatever else stands at such a name (another account's file, one left open to others
// while the data folder was, a link, a folder where a file belongs) was not made by the player's
// launcher: it is set aside as it is, under `<name>.set-aside-<n>`, told once in launcher.log with
// why, and never used, read, written, followed or removed through. A file is judged on the
// descriptor that is then used, opened without following a link, so what is checked is what is
// read. What is written here is the player's alone: files 0600, folders 0700.
//
// An OwnFolder serves one task on one thread (its AccountRule remembers what it learned).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.h"
#include "core/folder_lock.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "platform/account_rule.h"
#include "platform/private_folders.h"

namespace ov {

// What the start-up found at a name of the data folder that is not the player's own and could
// not be set aside (a drive another account mounted on a folder it planted): the launcher does
// not start on it.
struct StuckEntry {
  std::filesystem::path at;  // the entry, as the system names it now
  int error = 0;             // why it could not be moved (EBUSY for a mount point)
};

// The refusal to start on such an entry, naming it and what to do: "…a drive is mounted on it.
// Have it unmounted (as root: umount <path>)…" for a mount point, else the system's reason; and
// the same in Vietnamese.
std::string stuck_entry_refusal(const std::filesystem::path& root, const StuckEntry& stuck);
std::string stuck_entry_refusal_in_vietnamese(const std::filesystem::path& root,
                                              const StuckEntry& stuck);

class OwnFolder {
 public:
  // The data folder at `root` judged as at start (open_judged_data_folder): the refusal naming
  // where the check stopped, or the system's text.
  static Result<OwnFolder> data_folder(const std::filesystem::path& root);
  // The same from a descriptor of it the caller judged so itself (open_data_folder).
  static Result<OwnFolder> data_folder(const std::filesystem::path& root, const UniqueFd& judged);

  OwnFolder(OwnFolder&&) = default;
  OwnFolder& operator=(OwnFolder&&) = default;

  // The folder open to read and work in (O_RDONLY | O_DIRECTORY).
  int fd() const { return fd_.get(); }
  // Where it lies, as a refusal names it.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path shown(std::string_view name) const { return path_ / name; }
  AccountRule& accounts() { return *accounts_; }
  // The folder's descriptor, for a caller that keeps it open beyond this object.
  UniqueFd take_fd() && { return std::move(fd_); }

  // The folder `name` in this one, the player's own (open_private_folder): whatever else stands
  // there is set aside; made for the player alone (0700) where nothing is, unless `missing` says
  // Fail.
  Result<OwnFolder> folder(const std::string& name, WhenMissing missing = WhenMissing::Make);
  // The bridge folder `name` (open_bridge_folder).
  Result<OwnFolder> bridge_folder(const std::string& name, std::int64_t now_ns);
  // Removes the folder `name` with what it holds, as far as it is the player's own throughout
  // (remove_private_folder). True once it is gone.
  bool remove_folder(const std::string& name);

  // The regular file `name`, the player's own, open to read (blocking reads, close-on-exec), or
  // -errno. Whatever else stands at the name is set aside first, and is then as no file: ENOENT.
  int open_file(const std::string& name);
  // Its bytes, at most `max_bytes` (read_open_file_limited); a file set aside reads as missing.
  LimitedRead read(const std::string& name, std::uint64_t max_bytes);
  // Whether a file of the player's own stands at `name` (what else stands there is set aside).
  bool has_file(const std::string& name);

  // Writes `name` durably (write_file_durably_at), the player's alone (0600), keeping the
  // previous copy of at most `previous_limit` bytes. What stands at the name or at a side name
  // and is not a file of the player's own is set aside first; one that cannot be set aside fails
  // the write with a text naming it (not_own_text).
  Status write_durably(const std::string& name, std::string_view bytes,
                       std::uint64_t previous_limit);
  // The same without a previous copy (write_private_file_durably_at).
  Status replace(const std::string& name, std::string_view bytes);
  // Written whole under `temporary`, then renamed to `name` (put_file_in_place), with `mode`.
  Status put_in_place(const std::string& temporary, const std::string& name, std::string_view bytes,
                      mode_t mode = 0600);
  // Renames the file `from` of the player's own to `to` in this folder, never over an entry
  // there; false when nothing of the player's stands at `from` or the name is taken.
  bool move_file(const std::string& from, const std::string& to);
  // Frees the name: a file of the player's own there is removed, anything else set aside. The
  // failure when something stays at the name: a text naming it (not_own_text) when it could not
  // be set aside, else the system's.
  Status remove(const std::string& name);

  // The folder's turn (FolderLock) on a lock file of the player's own.
  FolderLock turn(std::chrono::milliseconds patience = FolderLock::kPatience);
  // A long turn of its own name (try_lock_file) on a lock file of the player's own.
  LockFileTry try_lock(const char* name);

  // The names in the folder (entry_names).
  std::vector<std::string> names() const;

  // One line of the data folder's log, launcher.log (rotated to launcher.previous.log once past
  // kLauncherLogRotateAbove): "<unix seconds> <message>". The log is the player's alone (0600);
  // errors lose the line.
  void append_log(std::string_view message);

  // The start-up's look at every name of the data folder that the launcher, its engine or its
  // updater uses (data_folder_names and data_folder_prefixes), under the folder's turn, before
  // anything is read: what is not the player's own is set aside. The first entry that cannot be
  // set aside, when one cannot.
  std::optional<StuckEntry> sweep();

 private:
  struct Shared;
  OwnFolder(std::shared_ptr<Shared> shared, UniqueFd fd, std::filesystem::path path);

  // Sets aside what stands at `name` and is not a file of the player's own (a lock file must
  // moreover be closed to others). Failure: a text naming it.
  Status clear_file(const std::string& name, bool lock = false);
  void note(const SetAside& aside);
  AsideNote noter();

  std::shared_ptr<Shared> shared_;
  UniqueFd fd_;
  std::filesystem::path path_;
  std::shared_ptr<AccountRule> accounts_;
};

// The data folder's entries, for the start-up's sweep: the files and folders by name, and the
// folders by the prefix of their names (a bridge folder for each launcher, the updater's
// stamped folders). Every name the launcher, its engine or its updater uses there is among them.
const std::vector<std::string>& data_folder_names();
const std::vector<std::string>& data_folder_prefixes();

// Where the entry at `relative` below the data folder at `root` lies, for a text that names it or
// a program that is told it; never opened by this path (an OwnFolder opens it).
std::filesystem::path data_folder_entry(const std::filesystem::path& root,
                                        const std::filesystem::path& relative);

// One line of launcher.log in the data folder at `root`, for a program that holds no OwnFolder
// of it (the engine).
void append_data_log(const std::filesystem::path& root, std::string_view message);

// A regular file of the player's own read from a folder of the data folder at `root`: the data
// folder itself or a folder of its own in it (the engine's copy of the test-channel file in its
// bridge folder). A file anywhere else is read as the system finds it.
LimitedRead read_own_file(const std::filesystem::path& root, const std::filesystem::path& file,
                          std::uint64_t max_bytes);

}  // namespace ov
