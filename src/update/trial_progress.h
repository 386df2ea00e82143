// What a launcher that an updater started says while it comes up, before its page shows: that
// it is still on its way. The updater keeps waiting for the page of a launcher that says so, and
// gives up on one that says nothing or falls silent (resources/update-native.sh).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace ov {

// The file, in the data root, where the launcher on trial says it is on its way; the updater
// names it to the launcher it starts, and to that one alone, in kUpdateProgressVariable.
inline constexpr std::string_view kUpdateProgressName = "update-progress.txt";
inline constexpr char kUpdateProgressVariable[] = "OV_UPDATE_PROGRESS_FILE";
// How often the launcher on trial says it again while its window's loop runs.
inline constexpr unsigned kTrialProgressSeconds = 2;

// Puts "<pid> <stage> <n>" in the progress file, whole: written into a file made afresh beside
// it and renamed onto it, so a link at its name is replaced, never written through. `n` counts
// the words said, so each differs from the one before.
Status report_trial_progress(const std::filesystem::path& file, pid_t pid, std::string_view stage,
                             std::uint64_t n);

}  // namespace ov
