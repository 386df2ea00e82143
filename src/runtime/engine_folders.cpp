#include "runtime/engine_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "core/folder_entries.h"
#include "core/folder_lock.h"

namespace ov {
namespace {

// Whether a process runs from a file of the folder `name` in `runtime`.
bool in_use(int runtime, const std::string& name, const std::vector<FileId>& running) {
  const int fd = ::openat(runtime, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  bool used = false;
  for (const auto& file : entry_names(fd)) {
    struct stat st {};
    if (::fstatat(fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        runs_from(running, {st.st_dev, st.st_ino})) {
      used = true;
      break;
    }
  }
  ::close(fd);
  return used;
}

}  // namespace

bool is_engine_folder_name(std::string_view name) {
  if (name.size() != 16) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<std::string> remove_unused_engine_folders(
    const std::filesystem::path& runtime, std::string_view keep,
    const std::function<std::vector<FileId>()>& running) {
  std::vector<std::string> removed;
  const int fd = ::open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return removed;
  // Each folder's turn is taken before the processes are looked at: a launcher writing or
  // starting its engine there holds the turn until its engine runs, so an engine either shows
  // among the processes or has not been started from the folder at all.
  std::vector<std::pair<std::string, LockFileTry>> held;
  for (const auto& name : entry_names(fd)) {
    if (name == keep || !is_engine_folder_name(name)) continue;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    LockFileTry turn = try_lock_file(runtime / name, kFolderLockFileName);
    if (turn.fd.valid()) held.emplace_back(name, std::move(turn));
  }
  if (!held.empty()) {
    const std::vector<FileId> programs = running();
    for (const auto& [name, turn] : held) {
      if (!in_use(fd, name, programs) && remove_own_folder(fd, name)) removed.push_back(name);
    }
  }
  ::close(fd);
  return removed;
}

}  // namespace ov
