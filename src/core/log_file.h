// Appending one line to a log file: the one line format of the data folder's log.
#pragma once

#include <filesystem>
#include <string_view>

namespace ov {

// The data folder's log, which the launcher and its engine both append to; a full one is moved
// aside to kPreviousLauncherLogName.
inline constexpr const char* kLauncherLogName = "launcher.log";
inline constexpr const char* kPreviousLauncherLogName = "launcher.previous.log";

// Appends "<unix seconds> <message>\n" in one write, so lines of several writers never mix; a
// link planted at the name is removed, never appended through. Errors lose the line and are not
// reported. No lock and no rotation: those are the caller's.
void append_log_file_line(const std::filesystem::path& log_path, std::string_view message);

}  // namespace ov
