#include "update/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/durable_write.h"
#include "core/folder_entries.h"
#include "core/unique_fd.h"
#include "platform/account_rule.h"
#include "platform/private_folders.h"
#include "update/auto_update.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagePrefix = "update-stage-";
constexpr std::string_view kBackupPrefix = "before-update-";
// The updater's name for the launcher in the archive and in the backup folder.
constexpr char kBackupFile[] = "OmbrevaleLauncher.exe";

bool has_stamp_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view stamp = name.substr(prefix.size());
  if (stamp.size() != 15 || stamp[8] != '-') return false;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return false;
  }
  return true;
}

// The updater copies the launcher into its backup with its times (cp -p): a backup of the same
// size and modification time is a copy of the launcher that is in place now.
bool backs_up(int data_root, const std::string& folder, const struct stat& launcher) {
  struct stat copy {};
  const std::string file = folder + "/" + kBackupFile;
  return ::fstatat(data_root, file.c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(copy.st_mode) && copy.st_size == launcher.st_size &&
         copy.st_mtim.tv_sec == launcher.st_mtim.tv_sec &&
         copy.st_mtim.tv_nsec == launcher.st_mtim.tv_nsec;
}

bool is_update_copy_name(std::string_view name) {
  return has_stamp_after(name, kStagePrefix) || has_stamp_after(name, kBackupPrefix);
}

}  // namespace

std::uint64_t earlier_update_copies_bytes(const fs::path& data_root) {
  std::uint64_t sum = 0;
  std::error_code ec;
  AccountRule accounts;
  // Judged by what it is, never followed: a link is the player's when the player made it.
  auto own = [&accounts](const fs::path& entry) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return st.st_uid == accounts.player();
    const UniqueFd fd(::open(entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return fd.valid() && accounts.players_own(st, fd.get());
  };
  for (const auto& entry : fs::directory_iterator(data_root, ec)) {
    // Only the updater's own folders, each a folder itself and the player's own throughout: the
    // updater removes no other (a link at such a name, or a folder another account made or can
    // write), and what it leaves takes no room here either.
    if (!is_update_copy_name(entry.path().filename().string()) || !entry.is_directory(ec) ||
        entry.is_symlink(ec) || !own(entry.path()))
      continue;
    std::uint64_t folder = 0;
    bool throughout = true;
    std::error_code walk;
    for (auto it = fs::recursive_directory_iterator(entry.path(), walk);
         !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
      struct stat st {};
      if (!own(it->path()) || ::lstat(it->path().c_str(), &st) != 0) {
        throughout = false;
        break;
      }
      if (S_ISREG(st.st_mode)) folder += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    if (throughout && !walk) sum += folder;
  }
  return sum;
}

int remove_update_work_folders(const fs::path& install_dir) {
  const int fd = ::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int removed = 0;
  for (const auto& name : entry_names(fd)) {
    // Only this account's own folders: another player's updater may work in a shared folder.
    if (name.starts_with(kUpdateWorkPrefix) && remove_own_folder(fd, name)) ++removed;
  }
  ::close(fd);
  return removed;
}

void remove_killed_update_copies(const fs::path& data_root, const fs::path& launcher) {
  // Only in the data folder judged the player's own, and only what is the player's own below it:
  // a tree another account moved in while the folder was open to others stays.
  AccountRule accounts;
  auto judged = open_judged_data_folder(data_root, accounts);
  if (!judged.ok()) return;
  const UniqueFd fd(::openat(judged.value().get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  struct stat in_place {};
  const bool known = !launcher.empty() && ::stat(launcher.c_str(), &in_place) == 0;
  for (const auto& name : entry_names(fd.get())) {
    if (has_stamp_after(name, kStagePrefix) ||
        (known && has_stamp_after(name, kBackupPrefix) && backs_up(fd.get(), name, in_place))) {
      remove_private_folder(fd.get(), name, accounts);
    }
  }
  // The archive, and its side file of a write cut off.
  ::unlinkat(fd.get(), std::string(kUpdateArchiveName).c_str(), 0);
  ::unlinkat(fd.get(), pending_file_path(kUpdateArchiveName).c_str(), 0);
}

}  // namespace ov
