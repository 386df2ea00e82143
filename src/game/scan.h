// Checking the game folder's files: against a manifest of SHA-256 digests, or only for
// readability when there is none.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/result.h"
#include "game/manifest_record.h"

namespace ov {

inline constexpr size_t kScanReadSize = 131072;
inline constexpr size_t kScanErrorTexts = 100;
inline constexpr long long kScanProgressIntervalMs = 121;
inline constexpr size_t kScanMaxReaders = 8;

// What the scan takes from its surroundings; tests replace any part.
struct ScanEnv {
  // A monotonic reading.
  std::function<std::chrono::nanoseconds()> now;
  // "scan-progress" payloads; a failure to deliver is the sink's affair.
  std::function<void(const Json&)> emit_progress;
  // read(2) in place for tests that need a failing or slow read. Empty: read(2). With a
  // manifest it may run on several reader threads at once.
  std::function<ssize_t(int fd, void* buffer, size_t size)> read;
  // How many threads read and hash manifest entries, at most kScanMaxReaders. 0:
  // default_scan_readers().
  size_t threads = 0;
  // Whether the folder sits on a rotational disk, where one reader beats several that make
  // the head seek between files. Empty: on_rotational_disk.
  std::function<bool(const std::filesystem::path& folder)> rotational_lookup;
  // Runs on the scan's thread when manifest entry `index` has passed its cancel check, before
  // the scan takes that entry's outcome; lets tests place a cancel at one point of the list.
  std::function<void(size_t index)> before_entry;
};

// How many readers a manifest scan uses when ScanEnv::threads is 0: one per core this process
// may run on, at most kScanMaxReaders.
size_t default_scan_readers();

// The monotonic clock of the running system.
std::chrono::nanoseconds monotonic_now();

// The scan summary: the full form, or the cancelled form once the flag is seen before an
// entry or walk item. Never fails: every problem is counted in `issues` and, for the first
// 100, described in `errors`. Manifest entries are read and hashed on a few threads while
// the results are counted, reported and sent as progress strictly in list order, so the
// events and the answer are those of one reader going down the list.
Json run_game_scan(const std::filesystem::path& game_folder,
                   const std::optional<std::vector<ManifestFile>>& manifest,
                   const std::atomic<bool>& cancel, const ScanEnv& env);

// The elapsed time as the summary's `seconds`: whole seconds and nanoseconds each in single
// precision, added in single precision.
double scan_seconds(std::chrono::nanoseconds elapsed);

}  // namespace ov
