#include "platform/private_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/folder_entries.h"
#include "core/os_error.h"
#include "platform/checked_walk.h"
#include "platform/data_folder.h"
#include "platform/not_own.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Deeper than any folder the launcher or its engine makes; a deeper tree stays as it is.
constexpr int kDepthLimit = 64;

// Renames `name` to `aside` in the folder, never over an entry there (EEXIST). Where the file
// system cannot promise that, only the player's own programs can write the folder: a look first
// does.
bool rename_aside(int dirfd, const std::string& name, const std::string& aside) {
  if (::renameat2(dirfd, name.c_str(), dirfd, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  struct stat st {};
  if (::fstatat(dirfd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(dirfd, name.c_str(), dirfd, aside.c_str()) == 0;
}

// Sets what stands at `name` aside and tells `note`, with why.
Status set_aside_told(int dirfd, const std::string& name, std::int64_t n, const char* why,
                      const AsideNote& note) {
  std::string aside;
  Status moved = set_aside_entry(dirfd, name, n, &aside);
  if (moved.ok() && note) note(SetAside{name, aside, why});
  return moved;
}

// A private folder that no other account can even open: 0700 where the modes are the entries'
// own (on a drive whose modes are the mount's, the owner it shows tells).
bool closed_folder(AccountRule& accounts, const struct stat& st, int fd) {
  return is_private_folder(accounts, st, fd) &&
         (accounts.owners_are_the_mounts(st, fd) || (st.st_mode & 077) == 0);
}

// A folder made at `name` for the player alone, open; the system's failure otherwise (EEXIST
// when something took the name first).
Result<UniqueFd> make_folder(int parent, const std::string& name, const fs::path& shown,
                             AccountRule& accounts, bool closed) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0) return last_os_failure();
  UniqueFd made(::openat(parent, name.c_str(), kFolderFlags));
  if (!made.valid()) return last_os_failure();
  // The mode asked for, whatever the umask says.
  (void)::fchmod(made.get(), 0700);
  struct stat st {};
  if (::fstat(made.get(), &st) != 0) return last_os_failure();
  const bool own = closed ? closed_folder(accounts, st, made.get())
                          : is_private_folder(accounts, st, made.get());
  if (!own) {
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    return fail(not_own_text(NotOwnCause::NotPlainFolder, shown));
  }
  return made;
}

// Empties the folder open as fd of what is the player's own; true when nothing is left in it.
bool empty_private_folder(int fd, AccountRule& accounts, int depth) {
  bool emptied = true;
  for (const auto& name : entry_names(fd)) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      emptied = emptied && errno == ENOENT;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // A link is removed as a link; a file of another account's is not the player's to delete.
      emptied = st.st_uid == accounts.player() && ::unlinkat(fd, name.c_str(), 0) == 0 && emptied;
      continue;
    }
    UniqueFd below(::openat(fd, name.c_str(), kFolderFlags));
    struct stat held {};
    const bool gone = below.valid() && depth < kDepthLimit && ::fstat(below.get(), &held) == 0 &&
                      is_private_folder(accounts, held, below.get()) &&
                      empty_private_folder(below.get(), accounts, depth + 1);
    emptied = gone && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && emptied;
  }
  return emptied;
}

// The bridge folders this process made, held open (O_PATH): an engine is given one of these,
// never whatever else stands at the name.
class MadeBridgeFolders {
 public:
  bool made_here(const struct stat& st) {
    const std::lock_guard<std::mutex> turn(turn_);
    return std::any_of(held_.begin(), held_.end(), [&st](const UniqueFd& fd) {
      struct stat made {};
      return ::fstat(fd.get(), &made) == 0 && made.st_dev == st.st_dev && made.st_ino == st.st_ino;
    });
  }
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

}  // namespace

Result<UniqueFd> open_judged_data_folder(const fs::path& root, AccountRule& accounts) {
  WalkStop stop;
  auto folder = walk_to_data_folder(root, accounts, false, stop);
  if (folder.ok() || stop.at.empty()) return folder;
  return fail(not_own_text(stop));
}

bool is_private_folder(AccountRule& accounts, const struct stat& st, int fd) {
  return S_ISDIR(st.st_mode) && accounts.players_own(st, fd);
}

const char* folder_fault(AccountRule& accounts, const struct stat& st, int fd) {
  if (S_ISLNK(st.st_mode)) return kAsideLink;
  if (!S_ISDIR(st.st_mode)) return kAsideNotAFolder;
  if (st.st_uid != accounts.player()) return kAsideAnotherOwner;
  if (accounts.others_can_write(st, fd)) return kAsideOthersCanWrite;
  return nullptr;
}

Status set_aside_entry(int dirfd, const std::string& name, std::int64_t n, std::string* aside) {
  for (std::uint64_t at = n > 0 ? static_cast<std::uint64_t>(n) : 0;; ++at) {
    std::string candidate = name + ".set-aside-" + std::to_string(at);
    if (rename_aside(dirfd, name, candidate)) {
      if (aside != nullptr) *aside = std::move(candidate);
      return {};
    }
    if (errno != EEXIST) return last_os_failure();
  }
}

std::int64_t set_aside_number() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<UniqueFd> open_private_folder(int parent, const std::string& name, const fs::path& shown,
                                     AccountRule& accounts, WhenMissing missing,
                                     const AsideNote& note) {
  // A few rounds at most: another launcher of the player's on the same data folder may make the
  // folder in the moment between a look and a make.
  for (int round = 0;; ++round) {
    // Looked at without following a link and without opening what it leads to.
    UniqueFd found(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (found.valid()) {
      struct stat st {};
      if (::fstat(found.get(), &st) != 0) return last_os_failure();
      const char* fault = folder_fault(accounts, st, found.get());
      if (fault == nullptr) {
        UniqueFd usable(::openat(found.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!usable.valid()) return last_os_failure();
        return usable;
      }
      found.reset();
      if (Status aside = set_aside_told(parent, name, set_aside_number(), fault, note); !aside.ok())
        return std::move(aside).take_error();
    } else if (errno != ENOENT) {
      return last_os_failure();
    }
    if (missing == WhenMissing::Fail) return os_failure(ENOENT);
    auto made = make_folder(parent, name, shown, accounts, false);
    if (made.ok() || made.os_error() != EEXIST || round == 2) return made;
  }
}

Result<UniqueFd> open_private_folder(const fs::path& data_root, const fs::path& relative,
                                     AccountRule& accounts, WhenMissing missing) {
  auto folder = open_judged_data_folder(data_root, accounts);
  if (!folder.ok()) return folder;
  UniqueFd at = std::move(folder).value();
  fs::path shown = data_root;
  for (const auto& step : path_steps(relative)) {
    shown /= step;
    auto next = open_private_folder(at.get(), step, shown, accounts, missing);
    if (!next.ok()) return next;
    at = std::move(next).value();
  }
  return at;
}

bool remove_private_folder(int parent, const std::string& name, AccountRule& accounts) {
  UniqueFd fd(::openat(parent, name.c_str(), kFolderFlags));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !is_private_folder(accounts, st, fd.get()))
    return false;
  return empty_private_folder(fd.get(), accounts, 0) &&
         ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

Result<UniqueFd> open_bridge_folder(int data_folder, const std::string& name, const fs::path& shown,
                                    AccountRule& accounts, std::int64_t now_ns,
                                    const AsideNote& note) {
  MadeBridgeFolders& made_here = made_bridge_folders();
  struct stat st {};
  UniqueFd existing(::openat(data_folder, name.c_str(), kFolderFlags));
  if (existing.valid() && ::fstat(existing.get(), &st) == 0 && made_here.made_here(st) &&
      closed_folder(accounts, st, existing.get()))
    return existing;
  if (::fstatat(data_folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    UniqueFd found(::openat(data_folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const char* fault = found.valid() ? folder_fault(accounts, st, found.get()) : nullptr;
    found.reset();
    existing.reset();
    if (Status aside = set_aside_told(data_folder, name, now_ns,
                                      fault != nullptr ? fault : kAsideNotMadeHere, note);
        !aside.ok())
      return std::move(aside).take_error();
  } else if (errno != ENOENT) {
    return last_os_failure();
  }
  auto made = make_folder(data_folder, name, shown, accounts, true);
  if (!made.ok()) return made;
  UniqueFd held(::openat(made.value().get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held.valid()) return last_os_failure();
  made_here.hold(std::move(held));
  return made;
}

bool is_made_bridge_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         made_bridge_folders().made_here(st);
}

}  // namespace ov
