#include "manifest_rules.h"

#include <sys/stat.h>

#include "core/ascii.h"
#include "core/os_error.h"
#include "core/player_texts.h"
#include "core/sha256.h"
#include "player_texts.h"

namespace ov::engine {

bool is_safe_manifest_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find(':') != std::string_view::npos || path.find('\\') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A size is a whole number that is not negative, however the reader stored it.
bool is_byte_count(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

Result<ClientManifest> read_client_manifest(const Json& doc) {
  const std::string refused(texts::kClientManifestRefused);
  if (!doc.is_object()) return fail(refused);
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array() || files->empty()) return fail(refused);
  ClientManifest manifest;
  if (auto v = doc.find("version"); v != doc.end() && v->is_string()) manifest.version = *v;
  for (const auto& entry : *files) {
    if (!entry.is_object()) return fail(refused);
    auto path = entry.find("path");
    auto sha = entry.find("sha256");
    auto bytes = entry.find("bytes");
    auto url = entry.find("url");
    if (path == entry.end() || !path->is_string() ||
        !is_safe_manifest_path(path->get<std::string>()) || sha == entry.end() ||
        !sha->is_string() || !is_sha256_hex(sha->get<std::string>()) || bytes == entry.end() ||
        !is_byte_count(*bytes) || url == entry.end() || !url->is_string()) {
      return fail(refused);
    }
    ClientFile file{path->get<std::string>(), ascii_lower(sha->get<std::string>()),
                    bytes->get<uint64_t>(), url->get<std::string>()};
    manifest.files.push_back(std::move(file));
  }
  return manifest;
}

Result<std::filesystem::path> checked_game_folder(const Json& args) {
  const std::string refused(ov::texts::kSelectGameFolder);
  if (!args.is_object()) return fail(refused);
  auto it = args.find("gamePath");
  if (it == args.end() || !it->is_string() || it->get<std::string>().empty()) return fail(refused);
  std::filesystem::path given(it->get<std::string>());
  if (!given.is_absolute()) return fail(std::string(ov::texts::kGameFolderMissing));
  std::error_code ec;
  auto canonical = std::filesystem::canonical(given, ec);
  if (ec) return fail(std::string(ov::texts::kGameFolderMissing));
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      canonical == canonical.root_path()) {
    return fail(std::string(ov::texts::kDriveRoot));
  }
  return canonical;
}

}  // namespace ov::engine
