// Facts about the installed game: whether it is there, its Steam build and its size.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace ov {

// The value that follows the first "buildid" token (ASCII case ignored, a "{" not counting).
std::optional<std::string> find_build_id(std::string_view manifest_text);

// The build from <folder>/../../appmanifest_376210.acf; nullopt when anything is missing.
std::optional<std::string> read_game_build(const std::filesystem::path& game_folder);

// True when one of the game's executables is a file under the folder.
bool game_executable_present(const std::filesystem::path& game_folder);

struct FolderSize {
  std::uint64_t bytes = 0;
  bool partial = false;  // the walk met an error, so bytes may be too small
};
// Sum of the listed lengths of the regular files under the folder; links are not followed.
FolderSize measure_folder(const std::filesystem::path& folder);

// The game_info answer for the configured folder, or the four-key null object on a refusal.
Json game_info_for(const Result<std::filesystem::path>& folder);

}  // namespace ov
