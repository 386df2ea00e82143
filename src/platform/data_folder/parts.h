// What the data folder's module shares between its own files. Nothing outside the module
// includes it (the layers check holds that); the tests' opener of a data folder at a path does.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_lock.h"
#include "core/log_file.h"
#include "platform/checked_walk.h"
#include "platform/data_folder/data_folder.h"

namespace ov {

// What an entry at a name must be to be used.
enum class EntryKind {
  File,          // a regular file of the player's own with one name: read, written through,
                 // appended to, re-moded
  ReadFile,      // a regular file to read and to replace whole (never written through): File,
                 // or one root owns with one name that no other account can write and the player
                 // can read (the player's data a restore as root or a run with sudo left)
  LockFile,      // File, and closed to other accounts where modes are the entries' own
  Folder,        // a folder of the player's own
  ClosedFolder,  // the same, and closed to other accounts as a lock file is
  Tree,          // what a folder removed with its contents holds: a link the player made, or any
                 // other entry of the player's own (a file with other names too: removing one
                 // name harms nothing)
};

// Why an entry was set aside, as the data folder's log words it (one token each).
constexpr std::string_view token_of(AsideWhy why) {
  switch (why) {
    case AsideWhy::AnotherOwner:
      return "another_account_owns_it";
    case AsideWhy::OthersCanWrite:
      return "other_accounts_can_write_it";
    case AsideWhy::RootOwns:
    case AsideWhy::RootOwnsFolder:
      return "root_owns_it";
    case AsideWhy::MoreThanOneLink:
      return "more_than_one_link";
    case AsideWhy::Link:
      return "a_link";
    case AsideWhy::NotAFile:
      return "not_a_regular_file";
    case AsideWhy::NotAFolder:
      return "not_a_folder";
    case AsideWhy::NotMadeHere:
      return "not_made_by_this_launcher";
  }
  return {};
}

// The one judgement of an entry: why what `st` describes (looked at without following a link;
// `fd` a descriptor of it, O_PATH ones included, where its ACL, its file system and whether the
// player may read it are asked, or -1 to take its modes as they stand) cannot be used as `kind`,
// or nullopt when it can.
std::optional<AsideWhy> entry_fault(AccountRule& accounts, const struct stat& st, int fd,
                                    EntryKind kind);

// The one judgement as a lock file's (EntryKind::LockFile), for the locks the core takes on a
// file it opened: the folder's turn, the long turns (an update's). So on a drive whose owners and
// modes are the mount's, a lock file that shows the player is held as one closed to others is
// elsewhere. Used while `accounts` lives (it is not kept).
LockFileJudge lock_file_judge(AccountRule& accounts);

// One entry set aside: its name in its folder, the name it has now, and why.
struct SetAside {
  std::string name;
  std::string aside;
  AsideWhy why = AsideWhy::NotAFolder;
};

// Sets what stands at `name` in the folder open as `dirfd` aside, as it is, with what it holds,
// under the first free name `<name>.set-aside-<n>` counting from `n` (never over an entry there);
// `aside` learns the name. The system's failure otherwise, its number kept (EBUSY for a mount
// point, which cannot be moved).
Status set_aside_entry(int dirfd, const std::string& name, std::int64_t n,
                       std::string* aside = nullptr);
// A number to count set-aside names from: the clock, so that names seldom meet.
std::int64_t set_aside_number();

// The log the data folder holds open (held_log.cpp).
struct HeldLog {
  // Lines of this process take turns; a set-aside told while a line is written is written first.
  std::recursive_mutex turn;
  UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};

// What of the player's data a folder of the data folder's keeps, so that what is set aside in it
// is told to the player when it held some.
enum class Keeps {
  Nothing,
  TopLevel,    // the data folder: the files and folders players_thing names
  SignIn,      // the engine's folder: the sign-in
  Everything,  // the quarantine and every folder in it: the files a clean-up moved there
};

// Which of the player's things the entry `name` of a folder that keeps `keeps` held; nullopt for
// none.
std::optional<PlayersThing> players_thing(Keeps keeps, std::string_view name);
// What the folder `name` in a folder that keeps `keeps` keeps in turn.
Keeps keeps_in(Keeps keeps, std::string_view name);

// What a data folder and every folder opened from it share.
struct DataFolder::Shared : std::enable_shared_from_this<DataFolder::Shared> {
  // The data folder, open to read and work in; none for a folder judged on its own (the launch
  // records'), whose set-asides are then told nowhere.
  UniqueFd data;
  std::filesystem::path root;
  std::shared_ptr<AccountRule> accounts;
  HeldLog log;
  // The set-asides of the player's data not yet let go (set_aside_notes), at most kNotesKept: a
  // process nobody asks (the engine) keeps no more.
  static constexpr std::size_t kNotesKept = 64;
  std::mutex notes_turn;
  std::vector<SetAsideNote> notes;
  std::uint64_t last_note_id = 0;
  // The launcher's data folder keeps its notes in the folder too (DataFile::SetAsideNotes) until
  // let go (notes_record.cpp). What the record still lacks, and where the notes it must lose now
  // lie, wait under notes_turn for save_notes; one thread at a time saves (`saving`).
  std::atomic<bool> keeps_record{false};
  std::vector<SetAsideNote> unrecorded;
  std::vector<std::string> forgotten;
  std::mutex saving;
  bool save_failed = false;

  // One line of the log (DataFolder::append_log; held_log.cpp).
  void append_log(std::string_view message);
  // Tells the data folder's log of an entry set aside in the folder `at`, and keeps a note of it
  // for the player when it held the player's data. One set aside while a line is written (the log
  // itself) is told in the fresh log, before the line.
  void note(const SetAside& aside, const OwnFolder::Held& at);
  // Brings the record of the notes up to date with what waits for it, under the folder's turn
  // (notes_record.cpp). A thread already saving, this one included (a write of the record that
  // sets something aside), takes up what is added meanwhile; what a failed write left waits for
  // the next save.
  void save_notes();
};

struct OwnFolder::Held {
  std::shared_ptr<DataFolder::Shared> shared;
  UniqueFd fd;
  std::filesystem::path path;  // where it lies, as a text names it
  Keeps keeps = Keeps::Nothing;
};

// Sets aside what stands at `name` in the folder and is not `kind` of the player's own, and tells
// the data folder's log. The failure when something stays there: a text naming it
// (not_own_text), its system error kept.
Status clear_entry(const OwnFolder::Held& at, const std::string& name, EntryKind kind);

// The turn of the folder `at` (FolderLock): what stands at its lock file's name and is not a lock
// file of the player's own is set aside first, and the file the turn is taken on is judged by the
// same rule (lock_file_judge). Every turn in the data folder is taken so: a writer's, the log's.
FolderLock folder_turn(const OwnFolder::Held& at,
                       std::chrono::milliseconds patience = FolderLock::kPatience);

// Replaces what stands at `name` in the folder, when it is a file of root's that read takes, by
// the player's own copy of it (0600, the same bytes), put in place by a rename: for a file that is
// then written through (the log, appended to). Anything else at the name is left as it is. The
// system's failure when the copy could not be made (EFBIG for a file of more than `max_bytes`);
// the file of root's then stays.
Status adopt_roots_file(const OwnFolder::Held& at, const std::string& name,
                        std::uint64_t max_bytes);
// The most a log of root's taken on so holds: a log is moved aside once past
// kLauncherLogRotateAbove, and the lines appended before a writer's turn came take it little
// further. A larger one is moved aside as it is, never copied.
inline constexpr std::uint64_t kAdoptedLogLimit = 2 * kLauncherLogRotateAbove;

// A folder made at `name` for the player alone (0700), open, and judged as `kind`; the system's
// failure otherwise (EEXIST when something took the name first), or not_own_text when the folder
// made does not show as the player's own (a drive whose owners are the mount's, showing another).
Result<UniqueFd> make_own_folder(const OwnFolder::Held& at, const std::string& name,
                                 EntryKind kind);

// Builds the module's handles; only the module's own files (and the tests' opener) use it.
struct DataFolderParts {
  // A data folder from a descriptor of it (O_PATH will do) judged as at start.
  static Result<DataFolder> data_folder(const UniqueFd& judged, const std::filesystem::path& root);
  // A folder judged on its own, as the data folder is, outside any data folder.
  static Result<OwnFolder> standalone(const UniqueFd& judged, const std::filesystem::path& path);
  static const OwnFolder& top(const DataFolder& data) { return data.top(); }
  static DataFolder::Shared& shared(const DataFolder& data) { return *held(data.top()).shared; }
  static const OwnFolder::Held& held(const OwnFolder& folder) { return *folder.held_; }
  static OwnFolder own(std::shared_ptr<DataFolder::Shared> shared, UniqueFd fd,
                       std::filesystem::path path, Keeps keeps = Keeps::Nothing);
  // The data folder `shared` belongs to, held again (none when its descriptor cannot be copied).
  static std::optional<DataFolder> again(std::shared_ptr<DataFolder::Shared> shared);
};

// The start's taking up of the notes an earlier launcher kept in the data folder: they come
// first, then this start's own, and from now on every note is kept there until let go.
void keep_notes_in_folder(const DataFolder& data);

// The walk to the data folder at `root` (a relative path is taken from the working folder): the
// folder the player's own that no other account can write; every folder on the way the
// player's or root's and, where another account can write it, sticky (so none can put another
// folder in its place); every link on the way the player's or root's. The folders missing on its
// way are made (0700) only with `make_missing`. An O_PATH descriptor, or the system's failure,
// its number kept; a check that stopped the walk (EPERM, ELOOP) says where in `stop`, as does a
// folder that could not be made (WalkStop::unmade); `stop` is left empty otherwise.
Result<UniqueFd> walk_to_data_folder(const std::filesystem::path& root, AccountRule& accounts,
                                     bool make_missing, WalkStop& stop);

// The refusal to start on the data folder at `root` that its walk could not take (`stop` as
// walk_to_data_folder left it, `error` its failure): what stands where the walk stopped, or where
// a folder could not be made, and a fix that works there (root's folder made the player's,
// another account's moved aside, a folder of root's made for the player, a drive mounted again
// for the player at the same place, a data folder of the player's own chosen outside another
// account's folder), or the system's reason; in English and in Vietnamese, each naming the data
// folder, and the command told on a line of its own. A fix run as root also makes the player's
// the folders on the way to the engine's launch records (`records`, the folder the engine makes
// them in) that only root can.
StartRefusal data_folder_refusal(const std::filesystem::path& root, const WalkStop& stop, int error,
                                 const std::filesystem::path& records = {});

// Why the folder of the engine's launch records at `records` cannot be made or used (`stop` and
// `error` as walk_to_data_folder left them), as the Play screen tells it while the game runs
// (texts::kLaunchRecords…): what stands where the walk stopped or in a folder's place, and the fix
// that works there, told as data_folder_refusal tells the data folder's, in the player's words.
std::string launch_records_refusal(const std::filesystem::path& records, const WalkStop& stop,
                                   int error);
// The same for the folder that stands but takes no record (`error`: EROFS, EACCES, ENOSPC).
std::string launch_records_unusable(const std::filesystem::path& records, int error);

// The refusal to start on the data folder at `root` when its first missing part lies where a drive
// is mounted and none is mounted there now (udisks2's /media/<account>/<drive>, or a mount point
// `fstab` names that holds no drive): making it would put it on the system disk in the drive's
// place. It names the drive and its place, and tells the player to mount it (with udisksctl where
// its device is known); nullopt when nothing is missing or no drive's place is on the way.
std::optional<StartRefusal> unmounted_drive_refusal(const std::filesystem::path& root,
                                                    const std::filesystem::path& fstab);

// The same for the folder of the engine's launch records at `records`, as the Play screen tells it
// (texts::kLaunchRecordsUnmounted…): nothing is made there while the drive is not mounted.
std::optional<std::string> launch_records_unmounted(const std::filesystem::path& records,
                                                    const std::filesystem::path& fstab);

// The refusal to start on OMBREVALE_DATA_DIR's `value` that is not an absolute path, naming it and
// its absolute form where one can be told (~ and $HOME: `home`, the player's home).
StartRefusal relative_data_dir_refusal(const std::string& value,
                                       const std::optional<std::filesystem::path>& home);

// The refusal to start on an entry of the data folder at `root` that is not the player's own and
// could not be set aside (`error`, its system error: EBUSY for a drive another account mounted on
// a folder it planted, with the `umount` as root that frees it), else the system's reason; in
// English and in Vietnamese.
StartRefusal stuck_entry_refusal(const std::filesystem::path& root, const std::filesystem::path& at,
                                 int error);

// The start's look at every name the launcher, its engine or its updater uses in the data folder
// (every DataFile with its side names, DataLock, DataSubfolder, and the folders named by a
// DataPrefix), under the folder's turn, before anything is read: what is not the player's own is
// set aside. The refusal to start on the first entry that cannot be set aside, when one cannot.
std::optional<StartRefusal> sweep(const DataFolder& data);

// The removal of the folder open as `fd` down to what is not the player's own (EntryKind::Tree),
// and the room its files take when nothing in it is (nullopt otherwise).
bool empty_own_tree(int fd, AccountRule& accounts);
std::optional<std::uint64_t> own_tree_bytes(int fd, AccountRule& accounts);

}  // namespace ov
