// What the launcher keeps between runs about handing itself over to the updater, and the checks
// that keep a failed hand-over from being repeated by itself.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"
#include "platform/data_folder/data_folder.h"
#include "update/leftovers.h"

namespace ov {

// The record in the data folder (DataFile::HandOverRecord), and the outcome the updater writes
// there (DataFile::UpdateResult): the most of it that is read, as the updater writes one line.
inline constexpr uint64_t kUpdateResultLimit = 4096;
// The confirmation (DataFile::UpdateConfirmation) is written by the launcher that an updater
// started, once its window shows the page: its process id and version on one line. The updater
// keeps that launcher only once it finds there the process it started; the outcome is then read
// as that launcher's. The updater names the file to the launcher it starts, and to that one
// alone, in this variable.
inline constexpr char kUpdateConfirmationVariable[] = "OV_UPDATE_CONFIRMATION_FILE";
// The path the launcher an updater starts will live at: it runs from the updater's folder until
// it has confirmed, then takes that name (adopt_told_exe_path).
inline constexpr char kUpdateLauncherPathVariable[] = "OV_UPDATE_LAUNCHER_PATH";
// The lock file, in the data folder and in the install folder, held by whoever runs an update
// there: a launcher from the download on, then the updater to its end.
inline constexpr const char* kUpdateLockName = name_of(DataLock::Update).data();

struct HandOverRecord {
  // The version last handed to the updater, until its outcome has been read; empty: none.
  std::string handed_over;
  // A version that could not be put in place: the automatic update does not hand it over again
  // until the player checks the launcher's version; empty: none.
  std::string held;
  // A version whose updater ended without an outcome (killed) while the old launcher stayed in
  // place: the automatic update tries it once more, and holds it when that run ends the same
  // way; empty: none.
  std::string retried = {};
  // The last version the player was told is held back for lack of room: told once per version,
  // not again at every start; empty: none.
  std::string room_told = {};
  bool operator==(const HandOverRecord&) const = default;
};

// A missing, unreadable or malformed record counts as an empty one.
HandOverRecord read_hand_over_record(const DataFolder& data);
// Written durably, keys in declared order.
Status write_hand_over_record(const DataFolder& data, const HandOverRecord& r);

using UpdateLog = std::function<void(std::string_view line)>;

// The turn of one update on a data folder and an install folder. Two launchers never run two
// updates there at once: the second finds the turn taken and leaves the update to the first.
struct UpdateTurn {
  // The locks held, to be passed on to the updater, which holds them until it ends.
  std::vector<UniqueFd> locks;
  // Another launcher or updater holds the turn of either folder.
  bool taken_elsewhere = false;
  // The install folder's own turn is among the locks: no updater works there.
  bool install_folder_held = false;
};
// Tried once, without waiting. A lock file that cannot be used does not stop the update.
UpdateTurn take_update_turn(const DataFolder& data, const std::filesystem::path& install_dir);

// When a hand-over is recorded and no updater runs on the data folder any more, reads the
// updater's outcome once: logs it ("update.result <text>", or "update.result_missing") and,
// when the launcher that was kept is older than the version handed over, holds that version
// back ("update.held <version>"). The launcher that was kept is the one that confirmed it shows
// its page, else the one that runs now. `at_start`: without an outcome, a launcher started by
// an updater of an earlier version waits for a later look.
//
// An updater that left no outcome was killed before it ended: what it left in the data folder
// goes. When the old launcher runs intact from its place (`in_place`: the file it runs from, at
// the path it was started by; empty: not so, or not known), that is no failed build: the version
// is tried once more, and held only when that run ends without an outcome too. So is a new
// launcher the updater says was ended from outside (a logout, a kill) or whose window the player
// closed before it showed its page: tried once more, and held when that try ends either way.
//
// Once the updater has ended, at a start (whatever the record says) and once a hand-over is
// settled, the folders killed updaters left in the install folder of `in_place` go, when that
// folder's turn is free (remove_left_work_folders).
void settle_last_hand_over(const DataFolder& data, std::string_view own_version, bool at_start,
                           const UpdateLog& log, const std::filesystem::path& in_place = {});

// Removes the folders killed updaters left in the install folder (`remove`, by default
// remove_update_work_folders) with the install folder's update turn held from before the first
// to after the last; nothing while an updater or another launcher holds that turn. `turn_held`:
// this process holds it already (the install folder is the data folder).
using WorkFolderRemoval = std::function<int(const std::filesystem::path& install_dir)>;
int remove_left_work_folders(const std::filesystem::path& install_dir, bool turn_held = false,
                             const WorkFolderRemoval& remove = remove_update_work_folders);

// Holds a version back and logs it.
void hold_version(const DataFolder& data, const std::string& version, const UpdateLog& log);

// A downloaded archive that failed its checks: one line in the log with the reason, and its
// version held back as a failed hand-over's is.
void refuse_archive(const DataFolder& data, const std::string& version, std::string_view reason,
                    const UpdateLog& log);

// Called once the window of a launcher that an updater started shows its page: tells the
// updater waiting for it that it works.
Status confirm_page_shown(ToldFile& confirmation, pid_t pid, std::string_view version);

// Whether the running launcher's executable is no longer the one at its path: an update was put
// in place after this launcher started (a second window left open), and it is not to hand over
// again.
bool launcher_replaced_on_disk(const std::filesystem::path& executable);

// The file the running launcher runs from, at the path it was started by (or told, on trial),
// when it is still the file there; empty otherwise.
std::filesystem::path running_launcher_in_place();

// The player's own version check: the automatic update may try a held version once more.
void release_held_version(const DataFolder& data);

// Whether the running launcher could be replaced in its folder: a folder of its own is made
// afresh beside it, and a file made, renamed and removed in it, as the updater will (the
// folder's permissions alone do not tell this for root or on a read-only mount). Fails with the
// system's error text. Nothing of it stays, and nothing it did not make is touched.
Status check_install_folder_writable(const std::filesystem::path& install_dir,
                                     const std::filesystem::path& launcher);

}  // namespace ov
