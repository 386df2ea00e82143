// The launcher's data folder: the one way the launcher, its engine and the words a launcher on
// trial says to its updater reach what they keep there.
//
// Every entry used there is the player's own: owned by the player, no other account can write it
// (AccountRule), no link, and a file has no name but its one (another name on the machine would
// lead another account to what the launcher writes, or the launcher to what it should never read).
// A regular file root owns with one name that no other account can write (a restore as root, a
// run with sudo) holds the player's data too: the player reads it as their own, and the launcher
// replaces it by the player's own copy when it writes it, never writing through it. Whatever else
// stands at such a name (another account's file, one left open to others while the data folder
// was, a second name of a file, root's file the player cannot read, root's folder, a link, a
// folder where a file belongs) is set aside as it is, under `<name>.set-aside-<n>`, told once in
// the data folder's log with why, and never used, read, written, followed or removed through; one
// that held the player's data is told to the player as well (set_aside_notes). A file is
// judged on the descriptor that is then used, opened without following a link, so what is checked
// is what is read. What is written here is the player's alone: files 0600, folders 0700.
//
// The data folder is chosen, made where missing and judged once per start
// (open_launcher_data_folder; the engine: open_told_folders) and then held. Code outside this
// module never gets its path: it gets a DataFolder, which names what it holds at its top level
// only by the names below, and the folders opened from it (OwnFolder). What a child program must
// be told and what a text must name, it gets as text.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/file_io.h"
#include "core/folder_lock.h"
#include "core/result.h"
#include "core/start_refusal.h"
#include "core/unique_fd.h"
#include "platform/account_rule.h"
#include "platform/known_folders.h"
#include "platform/waiter.h"

namespace ov {

// The files the launcher, its engine and its updater keep at the data folder's top level. Each is
// written whole under side names too (durable_write.h), which the start's sweep looks at with it.
enum class DataFile {
  Settings,
  SettingsBackup,
  Log,
  PreviousLog,
  HandOverRecord,
  UpdateResult,
  UpdateConfirmation,
  UpdateProgress,
  Sessions,
  Activity,
  CleanupList,
  PowerPlan,
  TestChannel,
  UpdateArchive,
  UpdaterScript,
  WindowsUpdaterScript,
  PresetBackup,
  PresetRestored,
  SetAsideNotes,
};

// Each name, spelled here once. (A name the switch misses fails the build; the start's sweep
// takes every one of them in order.)
constexpr std::string_view name_of(DataFile file) {
  switch (file) {
    case DataFile::Settings:
      return "settings.json";
    case DataFile::SettingsBackup:
      return "settings.backup.json";
    case DataFile::Log:
      return "launcher.log";
    case DataFile::PreviousLog:
      return "launcher.previous.log";
    case DataFile::HandOverRecord:
      return "update-state.json";
    case DataFile::UpdateResult:
      return "update-result.txt";
    case DataFile::UpdateConfirmation:
      return "update-confirmation.txt";
    case DataFile::UpdateProgress:
      return "update-progress.txt";
    case DataFile::Sessions:
      return "sessions.json";
    case DataFile::Activity:
      return "activity.json";
    case DataFile::CleanupList:
      return "cleanup.json";
    case DataFile::PowerPlan:
      return "previous-power-plan.txt";
    case DataFile::TestChannel:
      return "test-channel.json";
    case DataFile::UpdateArchive:
      return "launcher-update.zip";
    case DataFile::UpdaterScript:
      return "update-native.sh";
    case DataFile::WindowsUpdaterScript:
      return "update-native.ps1";
    case DataFile::PresetBackup:
      return "GameUserSettings.backup.ini";
    case DataFile::PresetRestored:
      return "GameUserSettings.restored.ini";
    case DataFile::SetAsideNotes:
      return "set-aside-notes.json";
  }
  return {};
}

// The lock files at the top level: the folder's turn (FolderLock) and the turn of one update,
// which the launcher takes from its download on and its updater holds to its end (in the install
// folder too, under the same name).
enum class DataLock { Turn, Update };
constexpr std::string_view name_of(DataLock lock) {
  switch (lock) {
    case DataLock::Turn:
      return kFolderLockFileName;
    case DataLock::Update:
      return ".ombrevale-update.lock";
  }
  return {};
}

// The folders of its own at the top level.
enum class DataSubfolder { Runtime, Engine, Quarantine, Cache };
constexpr std::string_view name_of(DataSubfolder folder) {
  switch (folder) {
    case DataSubfolder::Runtime:
      return "runtime";
    case DataSubfolder::Engine:
      return "engine";
    case DataSubfolder::Quarantine:
      return "quarantine";
    case DataSubfolder::Cache:
      return "cache";
  }
  return {};
}

// The folders named by a prefix: a bridge folder for each launcher (bridge-<process id>), and the
// updater's, stamped with the local time it made them (update-stage-20240101-101010,
// before-update-20240101-101010).
enum class DataPrefix { Bridge, UpdateStage, BeforeUpdate };
constexpr std::string_view name_of(DataPrefix prefix) {
  switch (prefix) {
    case DataPrefix::Bridge:
      return "bridge-";
    case DataPrefix::UpdateStage:
      return "update-stage-";
    case DataPrefix::BeforeUpdate:
      return "before-update-";
  }
  return {};
}

// The files of a bridge folder the launcher and its engine both name: the engine's progress, and
// the launcher's request that it end. (Requests and responses are named by their ids.)
inline constexpr std::string_view kBridgeProgressName = "progress.json";
inline constexpr const char* kBridgeStopName = "stop";

// The engine's folder (DataSubfolder::Engine) keeps the player's Steam sign-in under this name
// where no secret store takes it.
inline constexpr std::string_view kSignInFileName = "sign-in.json";

// Why an entry was set aside.
enum class AsideWhy {
  AnotherOwner,     // an account other than the player and root owns it
  OthersCanWrite,   // another account can write it (AccountRule)
  RootOwns,         // root owns it and the player cannot use it: a file the player cannot read,
                    // a lock file
  RootOwnsFolder,   // a folder root owns, which the player cannot write into
  MoreThanOneLink,  // a file with another name besides this one
  Link,             // a symbolic link
  NotAFile,         // something else where a regular file belongs
  NotAFolder,       // something else where a folder belongs
  NotMadeHere,      // a bridge folder this launcher process did not make
};

// Which of the player's things an entry held.
enum class PlayersThing {
  Settings,         // settings.json
  SettingsBackup,   // settings.backup.json
  Log,              // launcher.log
  PreviousLog,      // launcher.previous.log
  Sessions,         // sessions.json: the play sessions
  Activity,         // activity.json: the launches
  CleanupList,      // cleanup.json: what the last clean-up moved, which restore puts back
  Quarantine,       // the quarantine, with what the clean-ups moved there
  QuarantinedFile,  // a file or folder in the quarantine
  EngineFolder,     // the engine's folder, which keeps the sign-in where no secret store does
  SignIn,           // the sign-in in it
};

// An entry that held the player's data (PlayersThing), set aside: where it lay and where it lies
// now, as a text names them, and why.
struct SetAsideNote {
  // Counts from 1 in the order the entries were set aside.
  std::uint64_t id = 0;
  std::string path;
  std::string aside;
  AsideWhy why = AsideWhy::NotAFile;
  PlayersThing what = PlayersThing::Settings;
  bool operator==(const SetAsideNote&) const = default;
};

// What opening a folder does where nothing stands at its name.
enum class WhenMissing { Make, Fail };

class DataFolder;
struct DataFolderParts;

// A folder of the data folder's own (or below one), held open as it was judged: everything in it
// is named relative to it, and reached only as what it is judged to be.
class OwnFolder {
 public:
  OwnFolder(OwnFolder&&) noexcept;
  OwnFolder& operator=(OwnFolder&&) noexcept;
  ~OwnFolder();

  // The folder open to read and work in (O_RDONLY | O_DIRECTORY).
  int fd() const;
  // The folder's descriptor, for a caller that keeps it open beyond this object.
  UniqueFd take_fd() &&;
  // Where it lies, and where an entry in it lies: as a text names them (UTF-8, what is not
  // replaced by U+FFFD), and as a child program is told them (the system's own bytes).
  std::string shown() const;
  std::string shown(std::string_view name) const;
  std::string told() const;
  std::string told(std::string_view name) const;

  // The folder `name` in this one, the player's own: whatever else stands there is set aside;
  // made for the player alone (0700) where nothing is, unless `missing` says Fail (the system's
  // "No such file or directory"). A folder made that does not show as the player's own (a drive
  // whose owners are the mount's, showing another) is refused with not_own_text.
  Result<OwnFolder> folder(const std::string& name, WhenMissing missing = WhenMissing::Make) const;
  // The folder `name` when a folder of the player's own stands there; nothing is set aside or
  // made (a folder another release of the launcher keeps, say).
  std::optional<OwnFolder> find_folder(const std::string& name) const;
  // Removes the folder `name` with what it holds, as far as it is the player's own: by the one
  // rule an entry of a tree is judged by (a folder entered, a file or a link removed, only when
  // it is the player's own; no link followed), so what is not the player's stays, with the
  // folders that hold it. True once it is gone.
  bool remove_folder(const std::string& name) const;

  // The regular file `name`, the player's own, open to read (blocking reads, close-on-exec), or
  // -errno; its descriptor may be re-moded. Whatever else stands at the name is set aside first,
  // and is then as no file: ENOENT. A file of root's the player may read is left as it is and is
  // as no file here too (read takes it).
  int open_file(const std::string& name) const;
  // The bytes of the regular file `name`, at most `max_bytes` (read_open_file_limited): a file of
  // the player's own, or root's file the player can read (the player's data a restore as root
  // left), which is read as the player's. What else stands at the name is set aside first and
  // reads as missing.
  LimitedRead read(const std::string& name, std::uint64_t max_bytes) const;
  // Whether a file read takes stands at `name` (what else stands there is set aside).
  bool has_file(const std::string& name) const;

  // Writes `name` durably (write_file_durably_at), the player's alone (0600), keeping the
  // previous copy of at most `previous_limit` bytes. What stands at the name or at a side name
  // and is not a file read takes is set aside first; one that cannot be set aside fails the write
  // with a text naming it (not_own_text). A file of root's there is replaced, never written
  // through; so is every file the writes below put in place.
  Status write_durably(const std::string& name, std::string_view bytes,
                       std::uint64_t previous_limit) const;
  // The same without a previous copy (write_private_file_durably_at).
  Status replace(const std::string& name, std::string_view bytes) const;
  // Written whole under `temporary`, then renamed to `name` (put_file_in_place), with `mode`.
  Status put_in_place(const std::string& temporary, const std::string& name, std::string_view bytes,
                      mode_t mode = 0600) const;
  // An empty file made afresh at `name`: whatever stood there, a link included, is replaced,
  // never written through.
  Status make_empty(const std::string& name) const;
  // Renames the file `from` of the player's own to `to` in this folder, never over an entry
  // there; false when nothing of the player's stands at `from` or the name is taken.
  bool move_file(const std::string& from, const std::string& to) const;
  // Frees the name: a file of the player's own there is removed, anything else set aside. The
  // failure when something stays at the name: a text naming it (not_own_text) when it could not
  // be set aside, else the system's.
  Status remove(const std::string& name) const;

  // The folder's turn (FolderLock) on a lock file of the player's own, judged by the one rule of
  // this module (on a drive whose owners and modes are the mount's, one that shows the player).
  FolderLock turn(std::chrono::milliseconds patience = FolderLock::kPatience) const;
  // A long turn of its own name (try_lock_file) on a lock file of the player's own, judged so.
  LockFileTry try_lock(const std::string& name) const;

  // The names in the folder (entry_names).
  std::vector<std::string> names() const;

  // What it holds; known inside the module only.
  struct Held;

 private:
  friend struct DataFolderParts;
  explicit OwnFolder(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// The data folder, judged once and held. Copies share it; any thread may use it.
class DataFolder {
 public:
  // Its files by name (as OwnFolder's of the same name).
  int open_file(DataFile file) const;
  LimitedRead read(DataFile file, std::uint64_t max_bytes) const;
  bool has_file(DataFile file) const;
  // Whether anything at all stands at the file's name (a link or a folder included).
  bool stands(DataFile file) const;
  Status write_durably(DataFile file, std::string_view bytes, std::uint64_t previous_limit) const;
  Status replace(DataFile file, std::string_view bytes) const;
  bool move_file(DataFile from, DataFile to) const;
  Status remove(DataFile file) const;
  // What a write of `file` cut off left at its pending side name: opened as open_file, removed as
  // remove.
  int open_pending(DataFile file) const;
  Status remove_pending(DataFile file) const;
  // Moves a file that cannot be parsed out of the way under a name not used yet
  // (<stem>.<why>-<n><extension>), so its content is not lost when the file is written again.
  void keep_aside(DataFile file, std::string_view why) const;

  // The data folder's turn (FolderLock), and the long turn of one update on it.
  FolderLock turn(std::chrono::milliseconds patience = FolderLock::kPatience) const;
  LockFileTry try_lock(DataLock lock) const;

  // One line of the data folder's log, launcher.log (moved aside to launcher.previous.log once
  // past kLauncherLogRotateAbove): "<unix seconds> <message>". The log is the player's alone
  // (0600); errors lose the line. The log is held open: a line costs a look at what stands at its
  // name and the write, and only a log replaced, moved aside or grown full meanwhile (by this
  // launcher's engine, or by another launcher on the same data folder) is looked at further.
  void append_log(std::string_view message) const;

  // The folder `folder`, as OwnFolder::folder.
  Result<OwnFolder> folder(DataSubfolder folder, WhenMissing missing = WhenMissing::Make) const;

  // The bridge folder of the launcher `launcher`: the one this launcher process made there for
  // an earlier engine while it stands at its name closed to other accounts (0700; on a drive
  // whose modes are the mount's, the owner it shows tells), else one made afresh so. Whatever
  // else stands at the name (a folder an earlier launcher with the same process id left, even the
  // player's own, a link, a folder planted while the data folder was open to others) is set
  // aside, numbered from `now_ns`. The folders made are held for the life of the process: a held
  // folder keeps its inode number even once removed, so nothing made later at the name can pass
  // for one.
  Result<OwnFolder> make_bridge_folder(pid_t launcher, std::int64_t now_ns) const;
  // The bridge folder of `launcher` as it stands, when it is a folder of the player's own.
  Result<OwnFolder> bridge_folder(pid_t launcher) const;
  // Whether `bridge` still stands at its name as a bridge folder this process made.
  bool is_made_bridge_folder(const OwnFolder& bridge) const;
  // Whether `folder`, one opened from the data folder's top level, still stands at its name: not
  // removed, moved away or replaced.
  bool still_holds(const OwnFolder& folder) const;
  // Has `waiter` wake when `folder`, one opened from the data folder's top level, is removed from
  // its name or moved away (Waiter::add_entry_removal); false when it cannot.
  bool watch_removal(Waiter& waiter, const OwnFolder& folder) const;

  // The names of the folders of the updater's (`prefix`), stamped as it stamps them.
  std::vector<std::string> stamped(DataPrefix prefix) const;
  // One of them, judged as a folder of the data folder's own.
  Result<OwnFolder> stamped_folder(const std::string& name) const;
  // Its removal, as OwnFolder::remove_folder.
  bool remove_stamped(const std::string& name) const;
  // The room its files take when it is the player's own throughout, by the rule its removal goes
  // by: so the room counted is the room the updater frees, which removes such a folder whole or
  // not at all. nullopt when anything in it is not the player's own, or it cannot be read whole.
  std::optional<std::uint64_t> stamped_own_throughout_bytes(const std::string& name) const;

  // The room its file system has for this account's new files, and which file system it is.
  struct Room {
    std::uint64_t free_bytes = 0;
    std::uint64_t device = 0;
  };
  Result<Room> room() const;

  // Where it lies, and where its entries lie, as OwnFolder's shown and told.
  std::string shown() const;
  std::string shown(DataFile file) const;
  std::string shown(DataSubfolder folder) const;
  std::string told() const;
  std::string told(DataFile file) const;

  // Whether `folder` names this very folder (an install folder may be the data folder).
  bool is_at(const std::filesystem::path& folder) const;

  // The rule it was judged by, for what is judged beside it (the channel marker, a folder the
  // player's files are put back into).
  AccountRule& accounts() const;

  // What of the player's data was set aside (at start, by the sweep; later, by any use of the
  // data folder in this process) and is still to be told, the oldest first. A note stays until
  // let go: an answer that carried it may never have reached the page. The launcher's data folder
  // also keeps its notes in the folder (DataFile::SetAsideNotes) until let go, so a launcher that
  // ends first tells them at its next start, before the notes of that start; a launcher beside it
  // on the same folder keeps telling those it already holds until its own page lets them go.
  std::vector<SetAsideNote> set_aside_notes() const;
  // The player has been told every note up to `id`: they go, from the data folder's record too.
  void let_go_set_aside_notes(std::uint64_t up_to) const;

  // What it and the folders opened from it share; known inside the module only.
  struct Shared;

 private:
  friend struct DataFolderParts;
  explicit DataFolder(std::shared_ptr<const OwnFolder> top) : top_(std::move(top)) {}
  const OwnFolder& top() const { return *top_; }
  std::shared_ptr<const OwnFolder> top_;
};

// The launcher's data folder at start: the folder named by OMBREVALE_DATA_DIR when that is set
// (not empty), else OmbrevaleNative (OmbrevaleNative-TEST on the test channel) under the
// per-user data folder `app_data`, which must be given in either case. A value that is not an
// absolute path is refused, naming it (no other folder is taken in its place). A folder whose
// first missing part lies where a drive is mounted and none is (udisks2's places, a mount point
// /etc/fstab names) is refused naming the drive, and nothing is made there. It is made where
// missing for the player alone, and must be the player's own that no other account can write or put
// another folder in the place of (every folder on its way the player's or root's, sticky where
// others can write it; every link on the way the player's or root's). What stands in it at a
// name the launcher, its engine or its updater uses and is not the player's own is set aside
// before anything is read; then the notes of set-asides an earlier launcher kept there and never
// let go are taken up (DataFolder::set_aside_notes). The refusal to start otherwise: "LOCALAPPDATA
// missing", "The data folder <root> …" naming what stands where the check stopped (or where a
// missing folder could not be made) and a fix that works there (a command on a line of its own; one
// run as root also makes the engine's launch records' folder the player's where only root can), or
// the entry that could not be set aside ("…a drive is mounted on it. To unmount it, run this
// command as root: umount <path>…"), or the data folder with the system's reason; each with its
// Vietnamese form. A refused start leaves nothing it made: the
// folders made on the way, and the lock file of the turn its look took, are taken back.
std::variant<DataFolder, StartRefusal> open_launcher_data_folder(
    const EnvLookup& env, bool test_channel, const std::optional<std::filesystem::path>& app_data);

// What an engine is told at its start, judged: the data folder (OV_NATIVE_BRIDGE_ROOT, else the
// bridge folder's parent), judged as at the launcher's start but nothing made or set aside, and
// its bridge folder in it (--ov-native-bridge), a folder of the player's own named
// bridge-<launcher's process id>.
struct ToldFolders {
  DataFolder data;
  OwnFolder bridge;
  // The launcher's process id its name gives.
  pid_t launcher = 0;
};
Result<ToldFolders> open_told_folders(std::string_view told_root, std::string_view told_bridge);

// A file the engine is told at start (OV_TEST_CHANNEL_FILE): one in its data folder or in its
// bridge folder read as the player's own from there (another account's would name its own
// service); a file anywhere else read as the system finds it.
LimitedRead read_told_file(const ToldFolders& folders, std::string_view told,
                           std::uint64_t max_bytes);

// The folder of the engine's launch records, <per-user data folder>/OmbrevaleLauncher/launches
// (OmbrevaleLauncher-TEST on the test channel; the per-user data folder as local_app_data finds
// it), judged as the data folder is and made so where missing when `missing` says Make; never
// made in the place of a drive that is not mounted (as the data folder is not).
Result<OwnFolder> open_launch_records(const EnvLookup& env, bool test_channel, WhenMissing missing);
// The same folder as the Play screen needs it while the game runs, made where missing; where it
// cannot be made or used, the failure is why in the player's words (texts::kLaunchRecords…):
// naming the folder and what stands there (root's or another account's folder, one others can
// write, something else in a folder's place, a drive mounted for another account or not mounted,
// the folder where another account's drives are mounted, read-only or full), with the command
// that makes it the player's on a line of its own where one does, as the data folder's refusal
// tells its own.
Result<OwnFolder> open_launch_records_for_play(const EnvLookup& env, bool test_channel);
// Why the engine can put no record into `records` (opened so) though it stands, in the same
// words: its drive read-only or full, or the player may not write it; nullopt when none of these.
std::optional<std::string> launch_records_unwritable(const OwnFolder& records);
// Where that folder lies under the per-user data folder `app_data`.
std::filesystem::path launch_records_folder(const std::filesystem::path& app_data,
                                            bool test_channel);

// A long turn (try_lock_file) on the lock file `name` in `folder`, a folder outside the data
// folder (the install folder, which an update takes turns at too), judged by the rule the data
// folder's lock files are: so on a drive whose owners and modes are the mount's (NTFS, exFAT), a
// lock file that shows the player is held as one closed to others is elsewhere, and one another
// account planted or could open is not held. Nothing there is set aside: it is not the player's
// folder to tidy.
LockFileTry try_lock_outside(const std::filesystem::path& folder, const char* name);

// A file of a data folder that the program which started this launcher named to it: the updater
// names where the launcher it starts says it is on its way (DataFile::UpdateProgress) and where it
// confirms that its page shows (DataFile::UpdateConfirmation). Only that name is taken, in a
// folder judged (at the first write, then held) as the data folder is at start, nothing made.
class ToldFile {
 public:
  // The file `told` names, when it is `file` of a folder; nullopt for any other name.
  static std::optional<ToldFile> told(std::string_view told, DataFile file);

  // Put in place whole: written into a file made afresh under its pending side name, then
  // renamed onto it; the player's alone.
  Status put_in_place(std::string_view bytes);
  // Written durably (write_private_file_durably_at): the player's alone, flushed.
  Status write_durably(std::string_view bytes);

 private:
  ToldFile(std::string folder, DataFile file) : folder_(std::move(folder)), file_(file) {}
  Result<DataFolder*> held();
  std::string folder_;
  DataFile file_;
  std::optional<DataFolder> judged_;
};

}  // namespace ov
