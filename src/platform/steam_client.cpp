#include "platform/steam_client.h"

#include <cerrno>

#include "core/os_error.h"
#include "platform/tool_runner.h"

namespace ov {
namespace {

class SteamClientOpener final : public LinkOpener {
 public:
  SteamClientOpener(SteamRoot steam, std::optional<std::string> search_path)
      : steam_(std::move(steam)), search_path_(std::move(search_path)) {}

  Status open(const std::string& address, std::string& details) override {
    details.clear();
    auto command = steam_client_command(steam_, {address}, search_path_);
    if (!command.ok()) return fail(command.error());
    return start_detached(command.value());
  }

 private:
  SteamRoot steam_;
  std::optional<std::string> search_path_;
};

}  // namespace

Result<SpawnSpec> steam_client_command(const SteamRoot& steam, const std::vector<std::string>& args,
                                       const std::optional<std::string>& search_path) {
  SpawnSpec spec;
  auto sandbox_tool = [&](const char* tool) -> Status {
    auto found = find_program(tool, search_path.value_or(kDefaultSearchPath));
    if (!found) return fail(os_error_text(ENOENT));
    spec.program = *found;
    return {};
  };
  switch (steam.kind) {
    case SteamKind::Native:
      spec.program = std::filesystem::path(steam.path) / kSteamClientMarker;
      break;
    case SteamKind::Flatpak:
      if (auto found = sandbox_tool("flatpak"); !found.ok()) return fail(found.error());
      spec.args = {"run", "com.valvesoftware.Steam"};
      break;
    case SteamKind::Snap:
      if (auto found = sandbox_tool("snap"); !found.ok()) return fail(found.error());
      spec.args = {"run", "steam"};
      break;
  }
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  for (const char* name : {"OV_NATIVE_API_BASE", "OV_NATIVE_BRIDGE_ROOT", "OV_LAUNCHER_CHANNEL",
                           "OV_TEST_CHANNEL_FILE"})
    spec.env_changes[name] = std::nullopt;
  return spec;
}

std::shared_ptr<LinkOpener> make_steam_client_opener(SteamRoot steam,
                                                     std::optional<std::string> search_path) {
  return std::make_shared<SteamClientOpener>(std::move(steam), std::move(search_path));
}

}  // namespace ov
