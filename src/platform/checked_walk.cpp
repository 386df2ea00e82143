#include "platform/checked_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "core/open_flags.h"

namespace ov {
namespace {

// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

// One name the walk takes.
struct Step {
  std::string name;
  bool asked = false;  // a step the caller asked for (or the last name of a link at one): checked
                       // as such; otherwise a name on a link's way
  bool entry = false;  // the entry sought, which is not opened here
};

bool step_owner(const struct stat& st, const WalkRule& rule) {
  return st.st_uid == rule.accounts->player() || (rule.root_owner_too && st.st_uid == 0);
}

// A folder a step reaches: its owner's, and no other account can write it.
bool step_folder_ok(int fd, const WalkRule& rule) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && step_owner(st, rule) &&
         !rule.accounts->others_can_write(st, fd);
}

// A folder a link's target passes through: the player's or root's, and sticky where another
// account can write it. A sticky bit the mount shows guards nothing.
bool way_folder_ok(int fd, const WalkRule& rule) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != rule.accounts->player() && st.st_uid != 0) return false;
  if (!rule.accounts->others_can_write(st, fd)) return true;
  return (st.st_mode & S_ISVTX) != 0 && !rule.accounts->owners_are_the_mounts(st, fd);
}

bool link_ok(const struct stat& st, const Step& step, const WalkRule& rule) {
  if (step.asked || step.entry) return step_owner(st, rule);
  return st.st_uid == rule.accounts->player() || st.st_uid == 0;
}

int open_path(int dirfd, const char* name) {
  return ::openat(dirfd, name, kHeldFolderFlags | O_NOFOLLOW);
}

// Tells `stop` (when there is one) where the walk stopped, and answers `err`.
int stopped(WalkStop* stop, int err, std::filesystem::path at, bool link, bool entry) {
  if (stop) *stop = WalkStop{std::move(at), link, entry};
  return err;
}

// What the folder open as `fd` shows, for a refusal that names it.
void describe_folder(WalkStop& stop, int fd, const WalkRule& rule) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  const MountOwners owners = rule.accounts->mount_owners(st, fd);
  const uid_t player = rule.accounts->player();
  if (owners == MountOwners::AnotherAccounts ||
      (owners == MountOwners::Mounts && st.st_uid != player)) {
    stop.drive_for_another = true;
    if (auto mount = mount_entry_of(fd)) {
      stop.mount_type = remount_type_of(fd, *mount);
      stop.mount_point = std::move(mount->mount_point);
      stop.mount_source = std::move(mount->source);
    }
    return;
  }
  if (owners != MountOwners::Entries) return;
  stop.open = rule.accounts->others_can_write(st, fd);
  stop.anothers = st.st_uid != player && st.st_uid != 0;
  stop.roots = st.st_uid == 0 && player != 0;
  stop.players_but_open = st.st_uid == player && stop.open;
}

// Tells `stop` of the folder sought, open as `fd`, whether a drive is mounted on it, and whether
// the player can rename it out of the way in the folder open as `parent`: one of the player's own
// that the player may write, on a file system that keeps owners of its own.
void describe_sought(WalkStop& stop, int fd, int parent, const WalkRule& rule) {
  struct stat st {};
  struct stat holder {};
  if (::fstat(fd, &st) != 0 || ::fstat(parent, &holder) != 0) return;
  stop.sought = true;
  stop.mount_root = holder.st_dev != st.st_dev;
  constexpr mode_t kRenameIn = S_IWUSR | S_IXUSR;
  stop.movable = !stop.mount_root && holder.st_uid == rule.accounts->player() &&
                 (holder.st_mode & kRenameIn) == kRenameIn &&
                 rule.accounts->mount_owners(holder, parent) == MountOwners::Entries;
}

// Tells `stop` of a folder, open as `fd`, that is not to be taken, and what it shows; `parent`
// is the folder that holds it when it is the folder sought (else -1).
int stopped_at_folder(WalkStop* stop, int fd, const WalkRule& rule, int parent = -1) {
  if (!stop) return EPERM;
  *stop = WalkStop{path_of_open(fd)};
  describe_folder(*stop, fd, rule);
  if (parent >= 0) describe_sought(*stop, fd, parent, rule);
  return EPERM;
}

// Tells `stop` of the folder open as `fd` that the player may not look into, and answers EACCES.
int stopped_no_entry(WalkStop* stop, int fd, const WalkRule& rule) {
  if (stop && rule.tell_no_entry) {
    *stop = WalkStop{path_of_open(fd)};
    stop->no_entry = true;
  }
  return EACCES;
}

// Tells `stop` of a folder that could not be made at `name` in the folder open as `dirfd`, and
// answers `err`, the system's reason.
int stopped_unmade(WalkStop* stop, int err, int dirfd, const std::string& name,
                   const WalkRule& rule) {
  if (!stop) return err;
  *stop = WalkStop{};
  describe_folder(*stop, dirfd, rule);
  stop->unmade_in = path_of_open(dirfd);
  stop->unmade = name;
  return err;
}

// A folder the walk made: the folder it is in, and its name there.
struct Made {
  UniqueFd in;
  std::string name;
};

// How often a step is taken again when another process made or removed the folder at its name
// while it was being looked at or made.
constexpr int kStepRetries = 8;

// The walk itself: 0 with `folder` the last folder reached (and `entry` the entry's name when
// one is sought), or an errno. The folders it made are told in `made`.
int walk_steps(int dirfd, std::deque<Step> todo, const WalkRule& rule, UniqueFd& folder,
               std::string* entry, WalkStop* stop, std::vector<Made>& made) {
  UniqueFd cur(::openat(dirfd, ".", kHeldFolderFlags));
  if (!cur.valid()) return errno;
  int links_left = kMostLinks;
  int retries_left = kStepRetries;
  // A step whose folder vanished (or came) under it is taken again, a few times at most.
  const auto again = [&](Step& step) {
    if (!rule.make_missing || step.entry || errno != ENOENT || retries_left-- <= 0) return false;
    todo.push_front(std::move(step));
    return true;
  };
  while (!todo.empty()) {
    Step step = std::move(todo.front());
    todo.pop_front();
    if (step.entry && (step.name.empty() || step.name == "." || step.name == "..")) return EINVAL;
    if (step.name.empty() || step.name == ".") {
      if (step.asked && !step_folder_ok(cur.get(), rule))
        return stopped_at_folder(stop, cur.get(), rule);
      continue;
    }
    struct stat st {};
    const auto look = [&] {
      return ::fstatat(cur.get(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (step.name != ".." && !look()) {
      if (errno == EACCES) return stopped_no_entry(stop, cur.get(), rule);
      if (!rule.make_missing || step.entry || errno != ENOENT) return errno;
      if (::mkdirat(cur.get(), step.name.c_str(), 0700) == 0) {
        made.push_back({UniqueFd(::fcntl(cur.get(), F_DUPFD_CLOEXEC, 0)), step.name});
      } else if (errno != EEXIST) {
        return stopped_unmade(stop, errno, cur.get(), step.name, rule);
      }
      if (!look()) {
        if (again(step)) continue;
        return errno;
      }
    }
    if (step.name != ".." && S_ISLNK(st.st_mode)) {
      const auto here = [&] { return path_of_open(cur.get()) / step.name; };
      if (!rule.follow_links || rule.accounts->owners_are_the_mounts(st, cur.get()))
        return stopped(stop, ELOOP, here(), true, step.entry);
      if (!link_ok(st, step, rule)) return stopped(stop, EPERM, here(), true, step.entry);
      if (--links_left < 0) return ELOOP;
      char text[PATH_MAX + 1];
      const ssize_t n = ::readlinkat(cur.get(), step.name.c_str(), text, sizeof text);
      if (n < 0) {
        if (again(step)) continue;
        return errno;
      }
      if (n == 0) return ENOENT;
      if (static_cast<size_t>(n) >= sizeof text) return ENAMETOOLONG;
      const std::string target(text, static_cast<size_t>(n));
      if (target.front() == '/') {
        cur.reset(::open("/", kHeldFolderFlags));
        if (!cur.valid()) return errno;
      }
      std::vector<Step> names;
      for (const auto& name : path_steps(target)) names.push_back(Step{name, false, false});
      if (names.empty()) names.push_back(Step{".", false, false});
      // The link's last name stands for the step it took the place of.
      names.back().asked = step.asked;
      names.back().entry = step.entry;
      todo.insert(todo.begin(), names.begin(), names.end());
      continue;
    }
    if (step.entry) {
      // Side files are made beside the entry: its folder must be a step's folder.
      if (!step_folder_ok(cur.get(), rule)) return stopped_at_folder(stop, cur.get(), rule);
      folder = std::move(cur);
      *entry = step.name;
      return 0;
    }
    if (step.name != ".." && !S_ISDIR(st.st_mode)) return ENOTDIR;
    UniqueFd next(open_path(cur.get(), step.name.c_str()));
    if (!next.valid()) {
      if (again(step)) continue;
      return errno;
    }
    if (!(step.asked ? step_folder_ok(next.get(), rule) : way_folder_ok(next.get(), rule)))
      return stopped_at_folder(stop, next.get(), rule, step.asked && todo.empty() ? cur.get() : -1);
    cur = std::move(next);
  }
  if (entry) return ENOENT;
  folder = std::move(cur);
  return 0;
}

// The walk, and what it made taken back when it fails: a folder made on the way to a folder
// refused, or to one that could not be made, is removed while it is empty.
int walk(int dirfd, std::deque<Step> todo, const WalkRule& rule, UniqueFd& folder,
         std::string* entry, WalkStop* stop) {
  std::vector<Made> made;
  const int err = walk_steps(dirfd, std::move(todo), rule, folder, entry, stop, made);
  if (err != 0) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if (it->in.valid()) (void)::unlinkat(it->in.get(), it->name.c_str(), AT_REMOVEDIR);
    }
  }
  return err;
}

}  // namespace

std::vector<std::string> path_steps(const std::filesystem::path& relative) {
  std::vector<std::string> out;
  for (const auto& name : relative.relative_path()) {
    if (name.empty()) continue;
    out.push_back(name.native());
  }
  return out;
}

int open_checked_folder(int dirfd, const std::vector<std::string>& steps, const WalkRule& rule,
                        WalkStop* stop) {
  std::deque<Step> todo;
  for (const auto& name : steps) todo.push_back(Step{name, true, false});
  UniqueFd folder;
  if (const int err = walk(dirfd, std::move(todo), rule, folder, nullptr, stop); err != 0) {
    errno = err;
    return -1;
  }
  return folder.release();
}

int open_checked_path(const std::filesystem::path& absolute, const WalkRule& rule, WalkStop* stop) {
  if (!absolute.is_absolute()) {
    errno = EINVAL;
    return -1;
  }
  const UniqueFd root(::open("/", kHeldFolderFlags));
  if (!root.valid()) return -1;
  std::deque<Step> todo;
  for (const auto& name : path_steps(absolute)) todo.push_back(Step{name, false, false});
  if (todo.empty()) todo.push_back(Step{".", false, false});
  todo.back().asked = true;
  UniqueFd folder;
  if (const int err = walk(root.get(), std::move(todo), rule, folder, nullptr, stop); err != 0) {
    errno = err;
    return -1;
  }
  return folder.release();
}

int find_checked_entry(int dirfd, const std::string& name, const WalkRule& rule, CheckedEntry& out,
                       WalkStop* stop) {
  return walk(dirfd, {Step{name, false, true}}, rule, out.folder, &out.name, stop);
}

std::filesystem::path checked_entry_path(const CheckedEntry& entry,
                                         const std::filesystem::path& shown) {
  const auto folder = path_of_open(entry.folder.get());
  return folder.empty() ? shown : folder / entry.name;
}

std::filesystem::path path_of_open(int fd) {
  char text[PATH_MAX + 1];
  const std::string at = std::string("/proc/self/fd/").append(std::to_string(fd));
  const ssize_t n = ::readlink(at.c_str(), text, sizeof text);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text || text[0] != '/') return {};
  return std::string(text, static_cast<size_t>(n));
}

}  // namespace ov
