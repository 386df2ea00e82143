// What a path names, links followed; whole-file reads come from core/file_io.h.
#pragma once

#include <filesystem>
#include <string>

#include "core/file_io.h"
#include "core/result.h"

namespace ov {

// True when the path, links followed, names something that is neither a folder nor unreadable.
bool is_plain_file(const std::filesystem::path& path);

// True when the path, links followed, names a folder.
bool is_folder(const std::filesystem::path& path);

}  // namespace ov
