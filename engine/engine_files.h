// Small file helpers of the engine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ov::engine {

std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes under "<name>.part" and renames it into place, so a reader sees all or nothing.
Status put_file_in_place(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ov::engine
