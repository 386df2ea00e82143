// The game-file manifest: a list of relative paths with their SHA-256 digests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ov {

struct ManifestFile {
  std::string path;
  std::string sha256;
  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::vector<ManifestFile> files;
  bool operator==(const Manifest&) const = default;
};

// Reads the manifest text: {"files":[...]} or its array form [[...]]; entries as objects
// {"path","sha256"} or two-element arrays. Only white space may follow. Path and digest rules
// are the loader's, not checked here.
Result<Manifest> read_manifest_json(std::string_view text);

std::string write_manifest_pretty(const Manifest& m);

}  // namespace ov
