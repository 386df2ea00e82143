// What the launcher keeps between runs about handing itself over to the updater, and the checks
// that keep a failed hand-over from being repeated by itself.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ov {

// The record in the data root, and the outcome the updater writes there.
inline constexpr std::string_view kHandOverRecordName = "update-state.json";
inline constexpr std::string_view kUpdateResultName = "update-result.txt";
// The most of update-result.txt that is read: the updater writes one line.
inline constexpr uint64_t kUpdateResultLimit = 4096;

struct HandOverRecord {
  // The version last handed to the updater, until its outcome has been read; empty: none.
  std::string handed_over;
  // A version that could not be put in place: the automatic update does not hand it over again
  // until the player checks the launcher's version; empty: none.
  std::string held;
  bool operator==(const HandOverRecord&) const = default;
};

// A missing, unreadable or malformed record counts as an empty one.
HandOverRecord read_hand_over_record(const std::filesystem::path& data_root);
// Written durably, keys in declared order.
Status write_hand_over_record(const std::filesystem::path& data_root, const HandOverRecord& r);

using UpdateLog = std::function<void(std::string_view line)>;

// When a hand-over is recorded, reads the updater's outcome once: logs it ("update.result
// <text>", or "update.result_missing") and, when the launcher that runs now is older than the
// version handed over, holds that version back ("update.held <version>"). `at_start`: the
// updater may still be checking the new launcher, so a missing outcome waits for a later look.
void settle_last_hand_over(const std::filesystem::path& data_root, std::string_view own_version,
                           bool at_start, const UpdateLog& log);

// Holds a version back and logs it.
void hold_version(const std::filesystem::path& data_root, const std::string& version,
                  const UpdateLog& log);

// The player's own version check: the automatic update may try a held version once more.
void release_held_version(const std::filesystem::path& data_root);

// Whether the running launcher could be replaced in its folder: a file is made, renamed and
// removed beside it, as the updater will (the folder's permissions alone do not tell this for
// root or on a read-only mount). Fails with the system's error text.
Status check_install_folder_writable(const std::filesystem::path& install_dir,
                                     const std::filesystem::path& launcher);

}  // namespace ov
