#include "engine_files.h"

#include <cstdio>

#include "core/folder_lock.h"
#include "core/os_error.h"

namespace ov::engine {

Status put_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path part = path;
  part += ".part";
  // Engines of two launchers on one data folder may write the same name at once.
  const FolderLock turn(path.parent_path());
  return ov::put_file_in_place(part, path, bytes);
}

}  // namespace ov::engine
