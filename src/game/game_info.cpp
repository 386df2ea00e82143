#include "game/game_info.h"

#include "core/ascii.h"
#include "core/file_io.h"
#include "core/file_kind.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/vdf.h"
#include "core/walk.h"

namespace ov {
namespace {}  // namespace

std::optional<std::string> find_build_id(std::string_view manifest_text) {
  std::string key, value;
  for (VdfTokens tokens = tokenize_vdf(manifest_text); tokens.next(value); std::swap(key, value))
    if (equal_ignoring_ascii_case(key, "buildid") && value != "{") return value;
  return std::nullopt;
}

std::optional<std::string> read_game_build(const std::filesystem::path& game_folder) {
  auto parent = parent_or_empty(game_folder);
  if (parent.empty()) return std::nullopt;
  auto grandparent = parent_or_empty(parent);
  if (grandparent.empty()) return std::nullopt;
  auto manifest = grandparent / "appmanifest_376210.acf";
  if (!is_plain_file(manifest)) return std::nullopt;
  // Steam's record of one app: a few kilobytes.
  auto text = read_whole_file(manifest, 4 << 20);
  if (!text.ok() || !is_valid_utf8(text.value())) return std::nullopt;
  return find_build_id(text.value());
}

bool game_executable_present(const std::filesystem::path& game_folder) {
  static constexpr const char* kExecutables[] = {
      "TheIsle.exe",
      "TheIsle/Binaries/Win64/TheIsleClient-Win64-Shipping.exe",
      "TheIsle/Binaries/Win64/TheIsle-Win64-Shipping.exe",
  };
  for (const char* relative : kExecutables)
    if (is_plain_file(game_folder / relative)) return true;
  return false;
}

FolderSize measure_folder(const std::filesystem::path& folder) {
  FolderSize size;
  DirWalker walker(folder);
  while (auto item = walker.next()) {
    if (item->is_error()) {
      size.partial = true;
      continue;
    }
    if (item->type == EntryType::Dir || item->type == EntryType::Link) continue;
    size.bytes += item->size;
  }
  return size;
}

Json game_info_for(const Result<std::filesystem::path>& folder) {
  if (!folder.ok())
    return Json{{"build", nullptr}, {"installed", false}, {"path", nullptr}, {"size", nullptr}};
  const auto& path = folder.value();
  auto build = read_game_build(path);
  auto size = measure_folder(path);
  Json out = Json::object();
  out["build"] = build ? Json(*build) : Json(nullptr);
  out["installed"] = game_executable_present(path);
  out["path"] = path_text_lossy(path);
  out["size"] = size.bytes;
  out["sizePartial"] = size.partial;
  return out;
}

}  // namespace ov
