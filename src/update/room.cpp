#include "update/room.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>

#include "core/os_error.h"

namespace ov {

namespace fs = std::filesystem;

Result<FolderRoom> folder_room(const fs::path& folder) {
  struct statvfs fs {};
  struct stat st {};
  if (::statvfs(folder.c_str(), &fs) != 0 || ::stat(folder.c_str(), &st) != 0)
    return fail(last_os_error_text());
  return FolderRoom{static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize,
                    static_cast<std::uint64_t>(st.st_dev)};
}

std::optional<RoomShortage> update_room_shortage(const fs::path& data_root,
                                                 const fs::path& install_dir,
                                                 std::uint64_t archive_bytes,
                                                 const UpdateSizes& sizes,
                                                 const FolderRoomReader& read) {
  const std::uint64_t new_launcher = std::max(archive_bytes, sizes.launcher_bytes);
  // The new release writes its engine at its first start, beside the backup; counted with all of
  // the update's copies, the room asked holds at every step of it.
  const std::uint64_t copies = new_launcher + sizes.launcher_bytes + sizes.engine_bytes;
  // The archive lands while the earlier copies are still there; the updater removes them before
  // it unpacks and backs up.
  const std::uint64_t data_need =
      archive_bytes + kUpdateRoomMargin + (copies - std::min(copies, sizes.reclaimed));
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

}  // namespace ov
