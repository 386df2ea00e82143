// Appending one line to a log file: the one line format of the data folder's log.
#pragma once

#include <filesystem>
#include <string_view>

namespace ov {

// Appends "<unix seconds> <message>\n" in one write, so lines of several writers never mix; a
// link planted at the name is removed, never appended through. Errors lose the line and are not
// reported. No lock and no rotation: those are the caller's.
void append_log_file_line(const std::filesystem::path& log_path, std::string_view message);

}  // namespace ov
