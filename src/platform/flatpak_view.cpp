#include "platform/flatpak_view.h"

#include <glib.h>

#include <array>
#include <map>
#include <optional>

#include "core/file_io.h"
#include "core/file_kind.h"
#include "core/paths.h"

namespace ov {
namespace {

// Flatpak's permission files and the XDG user-folder list: a few kilobytes.
constexpr uint64_t kKeyFileLimit = 1024 * 1024;

std::string join(std::string folder, std::string_view relative) {
  if (relative.empty()) return folder;
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  folder.append(relative);
  return folder;
}

std::optional<std::string> absolute_env(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

// A location's path part with "." parts and repeated or trailing separators dropped, as Flatpak
// canonicalises it; nullopt for one that climbs with "..", which Flatpak refuses.
std::optional<std::string> canonical_parts(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(part);
    }
    start = end + 1;
  }
  return out;
}

// The xdg-… names Flatpak knows; `user_dir` is the key of the XDG user-folder list for the
// folders xdg-user-dirs keeps, null for the base folders.
struct XdgName {
  std::string_view name;
  const char* user_dir;
};
constexpr std::array<XdgName, 12> kXdgNames = {{
    {"xdg-desktop", "XDG_DESKTOP_DIR"},
    {"xdg-documents", "XDG_DOCUMENTS_DIR"},
    {"xdg-download", "XDG_DOWNLOAD_DIR"},
    {"xdg-music", "XDG_MUSIC_DIR"},
    {"xdg-pictures", "XDG_PICTURES_DIR"},
    {"xdg-public-share", "XDG_PUBLICSHARE_DIR"},
    {"xdg-templates", "XDG_TEMPLATES_DIR"},
    {"xdg-videos", "XDG_VIDEOS_DIR"},
    {"xdg-data", nullptr},
    {"xdg-config", nullptr},
    {"xdg-cache", nullptr},
    {"xdg-run", nullptr},
}};

// One filesystems= entry: a location in a canonical form ("home", "host", "~/a/b", "/a/b",
// "xdg-download/a"), whether it is shown or taken back ("!"), and "!host:reset", which takes back
// everything granted before it.
struct Permission {
  std::string location;
  bool shown = true;
  bool reset = false;
};

std::optional<Permission> parse_permission(std::string_view entry) {
  Permission p;
  p.shown = !entry.starts_with('!');
  if (!p.shown) entry.remove_prefix(1);
  // The location runs to the first ':' that no backslash escapes; what follows is the mode.
  std::string location;
  size_t i = 0;
  while (i < entry.size() && entry[i] != ':') {
    if (entry[i] == '\\') ++i;
    if (i < entry.size()) location.push_back(entry[i++]);
  }
  if (i < entry.size() && entry.substr(i + 1) == "reset") {
    // Flatpak accepts the reset only as "!host:reset".
    if (p.shown || location != "host") return std::nullopt;
    p.reset = true;
  }
  // ro, rw and create differ only in what the app may do there; any of them shows the folder.
  if (location == "home" || location == "host" || location == "host-os" || location == "host-etc") {
    p.location = location;
    return p;
  }
  std::string_view head = location;
  std::string_view rest;
  if (location.starts_with("~/")) {
    head = "~";
    rest = std::string_view(location).substr(2);
  } else if (location.starts_with("/")) {
    head = "";
    rest = std::string_view(location).substr(1);
  } else if (location.starts_with("xdg-")) {
    const size_t slash = location.find('/');
    head = std::string_view(location).substr(0, slash);
    rest = slash == std::string::npos ? std::string_view()
                                      : std::string_view(location).substr(slash + 1);
    bool known = false;
    for (const auto& x : kXdgNames) known = known || x.name == head;
    if (!known) return std::nullopt;
  } else {
    return std::nullopt;  // Flatpak ignores locations of any other form
  }
  auto parts = canonical_parts(rest);
  if (!parts) return std::nullopt;
  p.location = std::string(head);
  if (!parts->empty() || head.empty()) p.location += "/" + *parts;
  return p;
}

// Applies one file's [Context] filesystems= to the granted locations (true: shown, false:
// taken back). A file that is missing, too large or no key file adds nothing.
void apply_layer(const std::string& file, std::map<std::string, bool>& granted) {
  LimitedRead read = read_file_limited(file, kKeyFileLimit);
  if (!read.ok) return;
  GKeyFile* keys = g_key_file_new();
  gchar** entries = nullptr;
  if (g_key_file_load_from_data(keys, read.bytes.data(), read.bytes.size(), G_KEY_FILE_NONE,
                                nullptr))
    entries = g_key_file_get_string_list(keys, "Context", "filesystems", nullptr, nullptr);
  for (gchar** e = entries; e != nullptr && *e != nullptr; ++e) {
    auto p = parse_permission(*e);
    if (!p) continue;
    if (p->reset) granted.clear();
    granted[p->location] = p->shown;
  }
  g_strfreev(entries);
  g_key_file_free(keys);
}

// The user folders of xdg-user-dirs (~/.config/user-dirs.dirs), as GLib reads them for Flatpak:
// XDG_<NAME>_DIR="$HOME/…" or an absolute path. nullopt for one the list does not name; the
// desktop then is ~/Desktop.
std::optional<std::string> xdg_user_dir(const std::string& config_home, const std::string& home,
                                        const char* key) {
  LimitedRead read = read_file_limited(join(config_home, "user-dirs.dirs"), kKeyFileLimit);
  std::optional<std::string> found;
  std::string_view text = read.ok ? std::string_view(read.bytes) : std::string_view();
  const std::string lead = std::string(key) + "=\"";
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (line.starts_with(' ') || line.starts_with('\t')) line.remove_prefix(1);
    if (!line.starts_with(lead)) continue;
    line.remove_prefix(lead.size());
    std::string value;
    if (line.starts_with("$HOME")) {
      line.remove_prefix(5);
      if (!line.empty() && line.front() != '/' && line.front() != '"') continue;
      value = home;
    } else if (!line.starts_with('/')) {
      continue;
    }
    size_t i = 0;
    while (i < line.size() && line[i] != '"') {
      if (line[i] == '\\') ++i;
      if (i < line.size()) value.push_back(line[i++]);
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    found = std::move(value);  // the last line naming the key counts
  }
  if (!found && std::string_view(key) == "XDG_DESKTOP_DIR") found = join(home, "Desktop");
  return found;
}

// The host folder a granted location stands for; nullopt for those that show nothing of the
// home's kind here (host-os, host-etc, xdg-run, an xdg user folder the list leaves out or sets
// to the home, which Flatpak ignores).
std::optional<std::string> host_folder(const std::string& location, const std::string& home,
                                       const EnvLookup& env) {
  if (location == "home") return home;
  if (location == "host") return std::string("/");
  if (location == "host-os" || location == "host-etc") return std::nullopt;
  if (location.starts_with("/")) return location;
  const size_t slash = location.find('/');
  const std::string head = location.substr(0, slash);
  const std::string rest = slash == std::string::npos ? "" : location.substr(slash + 1);
  if (head == "~") return join(home, rest);
  const std::string config_home =
      absolute_env(env, "XDG_CONFIG_HOME").value_or(join(home, ".config"));
  std::optional<std::string> base;
  if (head == "xdg-data") {
    base = absolute_env(env, "XDG_DATA_HOME").value_or(join(home, ".local/share"));
  } else if (head == "xdg-config") {
    base = config_home;
  } else if (head == "xdg-cache") {
    base = absolute_env(env, "XDG_CACHE_HOME").value_or(join(home, ".cache"));
  } else {
    for (const auto& x : kXdgNames)
      if (x.name == head && x.user_dir != nullptr)
        base = xdg_user_dir(config_home, home, x.user_dir);
  }
  if (!base || *base == home) return std::nullopt;
  return join(*base, rest);
}

}  // namespace

bool FlatpakShownFolders::shows(std::string_view path) const {
  for (const auto& folder : folders) {
    if (folder == "/" || text_lies_under(path, folder)) return true;
  }
  return false;
}

FlatpakShownFolders read_flatpak_shown_folders(std::string_view app, const std::string& home,
                                               const EnvLookup& env) {
  std::string user_dir;
  if (auto named = absolute_env(env, "FLATPAK_USER_DIR")) {
    user_dir = *named;
  } else {
    user_dir =
        join(absolute_env(env, "XDG_DATA_HOME").value_or(join(home, ".local/share")), "flatpak");
  }
  const std::string system_dir =
      absolute_env(env, "FLATPAK_SYSTEM_DIR").value_or("/var/lib/flatpak");
  const std::string app_text(app);
  auto metadata_in = [&](const std::string& installation) {
    return join(installation, "app/" + app_text + "/current/active/metadata");
  };
  const bool user_app = is_plain_file(metadata_in(user_dir));

  std::map<std::string, bool> granted;
  apply_layer(metadata_in(user_app ? user_dir : system_dir), granted);
  // The system's overrides apply only to the system installation's apps; the user's to all.
  if (!user_app) {
    apply_layer(join(system_dir, "overrides/global"), granted);
    apply_layer(join(system_dir, "overrides/" + app_text), granted);
  }
  apply_layer(join(user_dir, "overrides/global"), granted);
  apply_layer(join(user_dir, "overrides/" + app_text), granted);

  FlatpakShownFolders shown;
  for (const auto& [location, is_shown] : granted) {
    if (!is_shown) continue;
    if (auto folder = host_folder(location, home, env)) shown.folders.push_back(std::move(*folder));
  }
  return shown;
}

}  // namespace ov
