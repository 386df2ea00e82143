#include "game/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "game/game_folder.h"
#include "platform/checked_walk.h"
#include "platform/steam_install.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

// A walk that ended where nothing is (or not a folder) found no file; any other end met
// something that is not the player's own.
const char* refusal_for(int err) {
  return err == ENOENT || err == ENOTDIR ? kGameSettingsNotFound : kGameSettingsNotOwn;
}

}  // namespace

Result<GameSettingsFile> game_settings_file_in(int folder, const std::string& name,
                                               const fs::path& shown) {
  AccountRule accounts;
  CheckedEntry entry;
  if (const int err = find_checked_entry(folder, name, WalkRule{&accounts}, entry); err != 0)
    return fail(refusal_for(err));
  // Looked at without opening it for reading: a pipe at the name is never waited on.
  UniqueFd file(::openat(entry.folder.get(), entry.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0) return fail(refusal_for(errno));
  if (S_ISDIR(st.st_mode)) return fail(kGameSettingsNotFound);
  if (!S_ISREG(st.st_mode) || !accounts.players_own(st, file.get()))
    return fail(kGameSettingsNotOwn);
  return GameSettingsFile{shown, std::move(entry.folder), entry.name, std::move(file)};
}

Result<GameSettingsFile> game_settings_file_at(const fs::path& path) {
  const fs::path parent = path.parent_path();
  UniqueFd folder(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return fail(kGameSettingsNotFound);
  return game_settings_file_in(folder.get(), path.filename(), path);
}

Result<GameSettingsFile> open_game_user_settings(const fs::path& game_folder,
                                                 const EnvLookup& env) {
  auto prefix = game_prefix(game_folder, env);
  if (!prefix) return fail(kGameSettingsNotFound);
  const fs::path relative(kGameUserSettingsRelative);
  AccountRule accounts;
  UniqueFd folder(open_game_user_folder(*prefix, accounts, relative.parent_path()));
  if (!folder.valid()) return fail(refusal_for(errno));
  return game_settings_file_in(folder.get(), relative.filename(),
                               *prefix / kGameUserFolderInPrefix / relative);
}

Result<GameSettingsFile> open_game_user_settings(AppState& state) {
  auto game = configured_game_folder(state);
  if (!game.ok()) return fail(game.error());
  return open_game_user_settings(game.value(), process_env);
}

Result<fs::path> game_user_settings_path(const fs::path& game_folder, const EnvLookup& env) {
  auto file = open_game_user_settings(game_folder, env);
  if (!file.ok()) return fail(file.error());
  return file.value().path;
}

}  // namespace ov
