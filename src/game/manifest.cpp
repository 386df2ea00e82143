#include "game/manifest.h"

#include "core/file_io.h"
#include "core/player_texts.h"
#include "core/sha256.h"

namespace ov {

bool is_safe_manifest_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (unsigned char c : path) {
    // A control character (NUL included) would name a different file than the one shown.
    if (c == ':' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "a/./b" names the same file as "a/b"; a manifest lists each file by one plain path.
    if (part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

Result<std::vector<ManifestFile>> load_manifest(const std::string& path) {
  // The size is tested on the open file before any byte is read, and a file that grows past it
  // meanwhile is refused the same way.
  LimitedRead bytes = read_file_limited(path, kManifestMaxBytes);
  if (bytes.too_large) return fail(texts::kManifestTooLarge);
  if (!bytes.ok) return fail(bytes.error);
  auto manifest = read_manifest_json(bytes.bytes);
  if (!manifest.ok()) return fail(manifest.error());
  auto files = std::move(manifest.value().files);
  if (files.empty()) return fail(texts::kManifestRefused);
  for (const auto& entry : files)
    if (!is_safe_manifest_path(entry.path) || !is_sha256_hex(entry.sha256))
      return fail(texts::kManifestRefused);
  return files;
}

}  // namespace ov
