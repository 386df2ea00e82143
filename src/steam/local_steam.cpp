#include "steam/local_steam.h"

#include <vector>

#include "core/ascii.h"
#include "core/file_io.h"
#include "core/utf8.h"
#include "core/vdf.h"
#include "platform/steam_install.h"

namespace ov {
namespace {

constexpr const char* kGameInSteamapps = "common/The Isle";

struct LoginUser {
  std::string id;
  std::string name;
  bool recent = false;
};

bool is_steam_id_token(const std::string& t) {
  return t.size() == 17 && all_ascii_digits(t);
}

// The file as text; nullopt when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const std::string& path) {
  // Steam's account and library lists: kilobytes, even with many accounts and apps.
  auto bytes = read_whole_file(path, 8 << 20);
  if (!bytes.ok() || !is_valid_utf8(bytes.value())) return std::nullopt;
  return std::move(bytes.value());
}

// One pass over the tokens, holding two of them at a time: `token` and the one after it.
std::vector<LoginUser> parse_login_users(VdfTokens tokens) {
  std::vector<LoginUser> users;
  std::string token, after, key, value;
  if (!tokens.next(token)) return users;
  while (tokens.next(after)) {
    if (!(is_steam_id_token(token) && after == "{")) {
      std::swap(token, after);
      continue;
    }
    LoginUser user;
    user.id = token;
    // Pairs until a key "}" (also one left alone at the very end) closes the block.
    bool closed = false;
    while (tokens.next(key)) {
      if (key == "}") {
        closed = true;
        break;
      }
      if (!tokens.next(value)) break;
      if (key == "PersonaName") user.name = value;
      if (key == "MostRecent") user.recent = value == "1";
    }
    users.push_back(std::move(user));
    if (!closed || !tokens.next(token)) break;
  }
  return users;
}

// Steam's own record of where the game lies first; without one, the first library holding the
// game's files, unless Steam records its install there as unfinished.
Json find_game_in_libraries(const SteamRoot& steam, const EnvLookup& env) {
  const auto libraries = steam_library_folders(steam, env);
  if (auto recorded = game_folder_by_records(libraries)) return *recorded;
  for (const auto& folder : libraries) {
    // Older libraries name their steamapps folder in other letter case.
    auto steamapps = find_steamapps(folder);
    if (!steamapps || game_install_unfinished(*steamapps)) continue;
    std::string candidate = join_steam_path(*steamapps, kGameInSteamapps);
    if (holds_game_files(candidate)) return candidate;
  }
  return nullptr;
}

}  // namespace

std::string join_steam_path(const std::string& folder, std::string_view relative) {
  std::string out = folder;
  if (out.empty() || (out.back() != '/' && out.back() != '\\')) out.push_back('/');
  out.append(relative);
  return out;
}

std::optional<std::string> find_steam_path(const EnvLookup& env) {
  auto root = find_steam_root(env);
  if (!root) return std::nullopt;
  return root->path;
}

std::optional<std::string> find_steam_path() {
  return find_steam_path(process_env);
}

Json read_local_steam_info(const EnvLookup& env) {
  auto steam = find_steam_root(env);
  if (!steam) {
    return Json{
        {"id", nullptr}, {"installed", false}, {"name", nullptr}, {"source", "unavailable"}};
  }
  std::vector<LoginUser> users;
  if (auto text = read_text(join_steam_path(steam->path, "config/loginusers.vdf")))
    users = parse_login_users(tokenize_vdf(*text));
  const LoginUser* chosen = nullptr;
  for (const auto& u : users)
    if (u.recent) {
      chosen = &u;
      break;
    }
  if (!chosen && !users.empty()) chosen = &users.front();

  Json out = Json::object();
  out["authenticated"] = false;
  out["id"] = chosen ? Json(chosen->id) : Json(nullptr);
  out["installed"] = true;
  out["name"] = chosen ? Json(chosen->name) : Json(nullptr);
  out["source"] = "local_steam_config";
  auto again = find_steam_root(env);
  out["gamePath"] = again ? find_game_in_libraries(*again, env) : Json(nullptr);
  return out;
}

Json read_local_steam_info() {
  return read_local_steam_info(process_env);
}

Json linked_local_steam_id(const Json& local_facts, bool steam_linked,
                           const std::string& steam_id) {
  if (!steam_linked || !local_facts.is_object()) return nullptr;
  auto it = local_facts.find("id");
  if (it == local_facts.end() || !it->is_string()) return nullptr;
  if (it->get_ref<const std::string&>() != steam_id) return nullptr;
  return *it;
}

}  // namespace ov
