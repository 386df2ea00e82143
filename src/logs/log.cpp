#include "logs/log.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "core/folder_lock.h"
#include "core/log_file.h"

namespace ov {

void append_log_line(AppState& state, std::string_view message) {
  const std::string log_path = (state.dataRoot / kLauncherLogName).string();

  auto hold = lock_or_throw(state.logLock);
  // Another launcher on the same data folder appends and rotates too: turns are taken, so a
  // rotation never moves aside the other's fresh log over the full one.
  const FolderLock turn(state.dataRoot);
  struct stat info {};
  if (::stat(log_path.c_str(), &info) == 0 &&
      static_cast<std::uintmax_t>(info.st_size) > kLogRotateAbove) {
    // On failure the line still goes to the large file.
    (void)std::rename(log_path.c_str(), (state.dataRoot / kPreviousLauncherLogName).c_str());
  }
  append_log_file_line(log_path, message);
}

}  // namespace ov
