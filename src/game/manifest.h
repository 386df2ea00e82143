// Loading and checking a game-file manifest.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "game/manifest_record.h"

namespace ov {

inline constexpr std::uint64_t kManifestMaxBytes = 20000000;

// True for a plain relative path below the game folder: not empty, no ':' or '\', no leading
// '/', no "." or ".." part anywhere, no control character.
bool is_safe_manifest_path(std::string_view path);

// The manifest's entries in file order, or the system's text, "Manifest exceeds 20 MB", the
// reader's text with its position, or the refusal text.
Result<std::vector<ManifestFile>> load_manifest(const std::string& path);

}  // namespace ov
