// The bridge folders: one for each launcher process, made by it for the player alone and held,
// so that an engine is given one of these and never whatever else stands at the name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "core/open_flags.h"
#include "core/os_error.h"
#include "platform/data_folder/parts.h"

namespace ov {
namespace {

// The bridge folders this process made, held open (O_PATH).
class MadeBridgeFolders {
 public:
  // Compares device and inode with each held folder under the lock, so only the very folder this
  // process made matches, even if another entry later takes its name; false when nothing is held
  // or every fstat fails.
  bool made_here(const struct stat& st) {
    const std::lock_guard<std::mutex> turn(turn_);
    return std::any_of(held_.begin(), held_.end(), [&st](const UniqueFd& fd) {
      struct stat made {};
      return ::fstat(fd.get(), &made) == 0 && made.st_dev == st.st_dev && made.st_ino == st.st_ino;
    });
  }
  // The list only grows: each folder held here stays open, and so stays recognisable, for the rest
  // of the process.
  void hold(UniqueFd folder) {
    const std::lock_guard<std::mutex> turn(turn_);
    held_.push_back(std::move(folder));
  }

 private:
  std::mutex turn_;
  std::vector<UniqueFd> held_;
};

MadeBridgeFolders& made_bridge_folders() {
  // Lives until the process ends: the engine lock's holders ask it from any thread.
  static auto* folders = new MadeBridgeFolders();
  return *folders;
}

// The prefix followed by the decimal pid: launcher 4321 gives the prefix then "4321".
std::string bridge_name(pid_t launcher) {
  return std::string(name_of(DataPrefix::Bridge)) + std::to_string(launcher);
}

}  // namespace

Result<OwnFolder> DataFolder::make_bridge_folder(pid_t launcher, std::int64_t now_ns) const {
  const OwnFolder::Held& top = DataFolderParts::held(this->top());
  AccountRule& rule = *top.shared->accounts;
  const std::string name = bridge_name(launcher);
  MadeBridgeFolders& made_here = made_bridge_folders();
  struct stat st {};
  UniqueFd existing(::openat(top.fd.get(), name.c_str(), kFolderFlags));
  // An existing folder is reused only when this process made it and it still passes the
  // closed-folder check; anything else at the name is never handed out.
  if (existing.valid() && ::fstat(existing.get(), &st) == 0 && made_here.made_here(st) &&
      !entry_fault(rule, st, existing.get(), EntryKind::ClosedFolder))
    return DataFolderParts::own(top.shared, std::move(existing), top.path / name);
  // Closed before anything at the name is set aside.
  existing.reset();
  UniqueFd found(::openat(top.fd.get(), name.c_str(), kLookFlags));
  if (found.valid()) {
    // The note records the entry's fault, or NotMadeHere when none was found or fstat failed.
    const auto fault = ::fstat(found.get(), &st) == 0
                           ? entry_fault(rule, st, found.get(), EntryKind::Folder)
                           : std::nullopt;
    found.reset();
    std::string aside;
    if (Status moved = set_aside_entry(top.fd.get(), name, now_ns, &aside); !moved.ok())
      return std::move(moved).take_error();
    top.shared->note(SetAside{name, aside, fault.value_or(AsideWhy::NotMadeHere)}, top);
  } else if (errno != ENOENT) {
    return last_os_failure();
  }
  auto made = make_own_folder(top, name, EntryKind::ClosedFolder);
  if (!made.ok()) return std::move(made).take_error();
  // A second descriptor, held by the registry, so made_here still recognises the folder after the
  // returned OwnFolder is closed.
  UniqueFd held(::openat(made.value().get(), ".", kHeldFolderFlags));
  if (!held.valid()) return last_os_failure();
  made_here.hold(std::move(held));
  return DataFolderParts::own(top.shared, std::move(made).value(), top.path / name);
}

Result<OwnFolder> DataFolder::bridge_folder(pid_t launcher) const {
  return top().folder(bridge_name(launcher), WhenMissing::Fail);
}

bool DataFolder::is_made_bridge_folder(const OwnFolder& bridge) const {
  struct stat open {};
  return still_holds(bridge) && ::fstat(bridge.fd(), &open) == 0 &&
         made_bridge_folders().made_here(open);
}

bool DataFolder::still_holds(const OwnFolder& folder) const {
  struct stat named {};
  struct stat open {};
  // Without following links, the name must still be a folder with the same device and inode as the
  // open one, and that folder must not have been removed (link count above zero).
  return ::fstatat(top().fd(), DataFolderParts::held(folder).path.filename().c_str(), &named,
                   AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(named.st_mode) && ::fstat(folder.fd(), &open) == 0 && open.st_nlink != 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool DataFolder::watch_removal(Waiter& waiter, const OwnFolder& folder) const {
  // Watching through the held top folder's descriptor path means a renamed or replaced data folder
  // path does not mislead the waiter.
  return waiter.add_entry_removal("/proc/self/fd/" + std::to_string(top().fd()),
                                  DataFolderParts::held(folder).path.filename().string());
}

}  // namespace ov
