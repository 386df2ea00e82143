// What a Flatpak app's sandbox shows of the host at the host's own paths. The sandbox has a home
// of its own (~/.var/app/<app>, bound over the home by `--persist=.` where the app may not see
// the real one); a host folder appears at its own path only where a filesystem permission shows
// it: the app's metadata and the overrides `flatpak override` writes, `[Context] filesystems=`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.h"

namespace ov {

// The host folders an app sees at their own paths, as absolute texts ("/" for the whole host).
struct FlatpakShownFolders {
  std::vector<std::string> folders;

  // Whether `path` (absolute, as text) is one of the folders or lies under one.
  bool shows(std::string_view path) const;
};

// The folders `app` is shown, from its metadata in the installation that holds it (the user's
// before the system's, as `flatpak run` looks) and the overrides, each layer over the one before
// as Flatpak applies them: the metadata, then for an app of the system installation the
// system's overrides (`global`, then the app's own), then the user's (`global`, then the app's
// own). `home` is the user's home (absolute). `env` gives FLATPAK_USER_DIR and
// FLATPAK_SYSTEM_DIR (the installations' folders, as Flatpak takes them; else
// $XDG_DATA_HOME/flatpak or ~/.local/share/flatpak, and /var/lib/flatpak) and the XDG base
// folders (XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME) that the xdg-… names stand for.
FlatpakShownFolders read_flatpak_shown_folders(std::string_view app, const std::string& home,
                                               const EnvLookup& env);

}  // namespace ov
