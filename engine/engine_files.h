// Small file helpers of the engine (whole-file reads come from core/file_io.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/file_io.h"
#include "core/result.h"

namespace ov::engine {

// Writes under "<name>.part" (created afresh, never through a link) and renames it into place,
// so a reader sees all or nothing.
Status put_file_in_place(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ov::engine
