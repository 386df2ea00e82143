// What a path names, links followed.
#pragma once

#include <filesystem>

namespace ov {

// True when the path, links followed, names something that is neither a folder nor unreadable.
bool is_plain_file(const std::filesystem::path& path);

// True when the path, links followed, names a folder.
bool is_folder(const std::filesystem::path& path);

}  // namespace ov
