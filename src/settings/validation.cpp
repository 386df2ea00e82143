#include "settings/validation.h"

#include <sys/stat.h>

#include <array>
#include <optional>

#include "core/paths.h"
#include "core/player_texts.h"
#include "core/utf8.h"

namespace ov {
namespace {

// The path's canonical form; nullopt when it does not resolve.
std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& p) {
  auto result = canonical_path(p);
  if (!result.ok()) return std::nullopt;
  return std::move(result).value();
}

}  // namespace

Result<std::filesystem::path> check_game_folder(std::string_view path) {
  return check_game_folder(path, process_env);
}

Result<std::filesystem::path> check_game_folder(std::string_view path, const EnvLookup& env) {
  auto folder = path.empty() ? std::nullopt : canonical_or_none(std::filesystem::path(path));
  if (!folder) return fail(texts::kGameFolderMissing);

  struct stat info {};
  if (::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(texts::kDriveRoot);
  }
  if (parent_or_empty(*folder).empty()) return fail(texts::kDriveRoot);

  struct Protected {
    const char* variable;
    bool with_contents;
  };
  constexpr std::array<Protected, 4> kProtected = {{
      {"WINDIR", true},
      {"USERPROFILE", false},
      {"ProgramFiles", false},
      {"ProgramFiles(x86)", false},
  }};
  for (const Protected& p : kProtected) {
    std::optional<std::string> value = env(p.variable);
    // The home folder stands for the user profile where the variable is not set.
    if (!value && std::string_view(p.variable) == "USERPROFILE") value = env("HOME");
    if (!value || value->empty() || !is_valid_utf8(*value)) continue;
    auto root = canonical_or_none(std::filesystem::path(*value));
    if (!root) continue;
    const bool hit = p.with_contents ? is_inside_or_equal(*folder, *root) : *folder == *root;
    if (hit) return fail(texts::kProtectedFolder);
  }
  return *folder;
}

}  // namespace ov
