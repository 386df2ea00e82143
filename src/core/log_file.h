// Appending one line to a log file: the one line format of the data folder's log.
#pragma once

#include <filesystem>
#include <string_view>

namespace ov {

// The data folder's log, which the launcher and its engine both append to; a full one is moved
// aside to kPreviousLauncherLogName.
inline constexpr const char* kLauncherLogName = "launcher.log";
inline constexpr const char* kPreviousLauncherLogName = "launcher.previous.log";

// What stands before a sign-in page's address in the log. The address names a sign-in in
// progress, whose session gives out the account's token, so it stays in the player's own log
// and never goes into an export.
inline constexpr const char* kSignInPageLogLead = " | sign-in page ";

// Appends "<unix seconds> <message>\n" in one write, so lines of several writers never mix; a
// link planted at the name is removed, never appended through. Errors lose the line and are not
// reported. No lock and no rotation: those are the caller's.
void append_log_file_line(const std::filesystem::path& log_path, std::string_view message);

}  // namespace ov
