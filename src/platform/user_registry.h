// The per-user registry, read only. On Linux the values Steam keeps there live in Steam's own
// ~/.steam/registry.vdf, under Registry/HKCU/<key path>.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

class UserRegistry {
 public:
  virtual ~UserRegistry() = default;
  // A text value under HKEY_CURRENT_USER, e.g. ("Software\\Valve\\Steam", "SteamPath").
  // Key and value names compare without regard to ASCII case, as in the registry.
  virtual std::optional<std::string> read_string(std::string_view key_path,
                                                 std::string_view value_name) = 0;
};

// Reads the given registry.vdf on every call.
std::shared_ptr<UserRegistry> make_vdf_user_registry(std::filesystem::path registry_file);

// ~/.steam/registry.vdf of the current user.
std::shared_ptr<UserRegistry> make_steam_user_registry();

}  // namespace ov
