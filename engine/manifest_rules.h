// The rules a client manifest entry must meet before the engine touches the game folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ov::engine {

// Relative, '/' between parts, not empty, no ':' or '\', no leading '/', no "." or ".." part.
bool is_safe_manifest_path(std::string_view path);

struct ClientFile {
  std::string path;
  std::string sha256;  // lower case
  uint64_t bytes = 0;
  std::string url;
};

struct ClientManifest {
  std::string version;
  std::vector<ClientFile> files;
};

// Reads the service's manifest document; every entry is checked, one bad entry refuses all.
Result<ClientManifest> read_client_manifest(const Json& doc);

// The game folder a request names, checked again here: a non-empty absolute path of an
// existing folder that is not the file-system root, in canonical form.
Result<std::filesystem::path> checked_game_folder(const Json& args);

}  // namespace ov::engine
