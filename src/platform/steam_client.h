// Asking the Steam install in use to do something: run the game, open one of its steam://
// addresses. Each kind of install is started its own way, and a home with two Steams must reach
// the one the launcher chose, never the one the desktop happens to name for steam: addresses.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/spawn.h"
#include "platform/link_opener.h"
#include "platform/steam_install.h"

namespace ov {

// How `steam` is started with `args`: <root>/steam.sh, or the sandbox's own runner found on
// `search_path` (a PATH value; none: the usual system folders): `flatpak run
// com.valvesoftware.Steam`, `snap run steam`. A Steam that was not running yet starts from this
// command and stays, so the launcher's and the engine's own settings are taken out of its
// environment. Fails with the system's text when the runner is missing.
Result<SpawnSpec> steam_client_command(const SteamRoot& steam, const std::vector<std::string>& args,
                                       const std::optional<std::string>& search_path);

// Hands steam:// addresses to `steam`: its command (steam_client_command) with the address as
// the one argument, started by start_detached. Steam passes the address on to its running
// client, or starts with it.
std::shared_ptr<LinkOpener> make_steam_client_opener(SteamRoot steam,
                                                     std::optional<std::string> search_path);

}  // namespace ov
