#include "update/room.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <string>

#include "core/os_error.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

// The names the updater gives its staging and backup folders: the prefix and a time stamp.
bool is_update_copy_name(const std::string& name) {
  for (const std::string prefix : {"update-stage-", "before-update-"}) {
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string stamp = name.substr(prefix.size());
    if (stamp.size() != 15 || stamp[8] != '-') return false;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
      if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

Result<FolderRoom> folder_room(const fs::path& folder) {
  struct statvfs fs {};
  struct stat st {};
  if (::statvfs(folder.c_str(), &fs) != 0 || ::stat(folder.c_str(), &st) != 0)
    return fail(last_os_error_text());
  return FolderRoom{static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize,
                    static_cast<std::uint64_t>(st.st_dev)};
}

std::optional<RoomShortage> update_room_shortage(
    const fs::path& data_root, const fs::path& install_dir, std::uint64_t archive_bytes,
    std::uint64_t launcher_bytes, std::uint64_t reclaimed, const FolderRoomReader& read) {
  const std::uint64_t new_launcher = std::max(archive_bytes, launcher_bytes);
  const std::uint64_t copies = new_launcher + launcher_bytes;
  // The archive lands while the earlier copies are still there; the updater removes them before
  // it unpacks and backs up.
  const std::uint64_t data_need =
      archive_bytes + kUpdateRoomMargin + (copies - std::min(copies, reclaimed));
  const std::uint64_t install_need = new_launcher + kUpdateRoomMargin;
  auto data = read(data_root);
  auto install = read(install_dir);
  if (data.ok() && install.ok() && data.value().device == install.value().device) {
    const std::uint64_t need = data_need + install_need;
    if (data.value().free_bytes < need)
      return RoomShortage{data_root, need, data.value().free_bytes};
    return std::nullopt;
  }
  if (data.ok() && data.value().free_bytes < data_need)
    return RoomShortage{data_root, data_need, data.value().free_bytes};
  if (install.ok() && install.value().free_bytes < install_need)
    return RoomShortage{install_dir, install_need, install.value().free_bytes};
  return std::nullopt;
}

std::uint64_t earlier_update_copies_bytes(const fs::path& data_root) {
  std::uint64_t sum = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data_root, ec)) {
    // Only the updater's own folders, each a folder itself: a link at such a name is left alone
    // by the updater, and takes no room here either.
    if (!is_update_copy_name(entry.path().filename().string()) || !entry.is_directory(ec) ||
        entry.is_symlink(ec))
      continue;
    for (auto it = fs::recursive_directory_iterator(entry.path(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
        sum += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
  }
  return sum;
}

}  // namespace ov
