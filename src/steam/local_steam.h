// What the launcher learns of the local Steam client by itself: its install folder, the local
// account and the library that holds The Isle.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/known_folders.h"

namespace ov {

// Joins a relative name (with '/' inside) to a folder text without normalising anything: one
// separator is put between them unless the folder already ends in one.
std::string join_steam_path(const std::string& folder, std::string_view relative);

// Steam's install folder as its candidate names it (the Linux stand-in for the registry value
// SteamPath: see find_steam_root), or nullopt when Steam is not found.
std::optional<std::string> find_steam_path(const EnvLookup& env);
std::optional<std::string> find_steam_path();

// {"id", "installed": false, "name", "source": "unavailable"} without Steam; otherwise
// {"authenticated": false, "gamePath", "id", "installed": true, "name",
//  "source": "local_steam_config"}. Never fails.
Json read_local_steam_info(const EnvLookup& env);
Json read_local_steam_info();

// The id of the local account when it is the stored linked one, else null.
Json linked_local_steam_id(const Json& local_facts, bool steam_linked, const std::string& steam_id);

}  // namespace ov
