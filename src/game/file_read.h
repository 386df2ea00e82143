// Reading a whole file into memory with the system's error text on failure.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace ov {

// The file's bytes. A folder, a missing file or a failed read gives the system error text
// (no path in it).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// True when the path, links followed, names something that is neither a folder nor unreadable.
bool is_plain_file(const std::filesystem::path& path);

// True when the path, links followed, names a folder.
bool is_folder(const std::filesystem::path& path);

}  // namespace ov
