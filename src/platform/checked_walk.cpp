#include "platform/checked_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

namespace ov {
namespace {

// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

struct Part {
  std::string name;
  bool step = false;   // a step of the walk (or the last name of a link at one): checked as such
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
// account can write it.
bool way_folder_ok(int fd, const WalkRule& rule) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != rule.accounts->player() && st.st_uid != 0) return false;
  return (st.st_mode & S_ISVTX) != 0 || !rule.accounts->others_can_write(st, fd);
}

bool link_ok(const struct stat& st, const Part& part, const WalkRule& rule) {
  if (part.step || part.entry) return step_owner(st, rule);
  return st.st_uid == rule.accounts->player() || st.st_uid == 0;
}

int open_path(int dirfd, const char* name) {
  return ::openat(dirfd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// The walk itself: 0 with `folder` the last folder reached (and `entry` the entry's name when
// one is sought), or an errno.
int walk(int dirfd, std::deque<Part> todo, const WalkRule& rule, UniqueFd& folder,
         std::string* entry) {
  UniqueFd cur(::openat(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur.valid()) return errno;
  int links_left = kMostLinks;
  while (!todo.empty()) {
    Part part = std::move(todo.front());
    todo.pop_front();
    if (part.entry && (part.name.empty() || part.name == "." || part.name == "..")) return EINVAL;
    if (part.name.empty() || part.name == ".") {
      if (part.step && !step_folder_ok(cur.get(), rule)) return EPERM;
      continue;
    }
    struct stat st {};
    if (part.name != ".." && ::fstatat(cur.get(), part.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno;
    if (part.name != ".." && S_ISLNK(st.st_mode)) {
      if (!rule.follow_links) return ELOOP;
      if (!link_ok(st, part, rule)) return EPERM;
      if (--links_left < 0) return ELOOP;
      char text[PATH_MAX + 1];
      const ssize_t n = ::readlinkat(cur.get(), part.name.c_str(), text, sizeof text);
      if (n < 0) return errno;
      if (n == 0) return ENOENT;
      if (static_cast<size_t>(n) >= sizeof text) return ENAMETOOLONG;
      const std::string target(text, static_cast<size_t>(n));
      if (target.front() == '/') {
        cur.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!cur.valid()) return errno;
      }
      std::vector<Part> parts;
      for (const auto& name : path_steps(target)) parts.push_back(Part{name, false, false});
      if (parts.empty()) parts.push_back(Part{".", false, false});
      // The link's last name stands for the step it took the place of.
      parts.back().step = part.step;
      parts.back().entry = part.entry;
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }
    if (part.entry) {
      // Side files are made beside the entry: its folder must be a step's folder.
      if (!step_folder_ok(cur.get(), rule)) return EPERM;
      folder = std::move(cur);
      *entry = part.name;
      return 0;
    }
    if (part.name != ".." && !S_ISDIR(st.st_mode)) return ENOTDIR;
    UniqueFd next(open_path(cur.get(), part.name.c_str()));
    if (!next.valid()) return errno;
    if (!(part.step ? step_folder_ok(next.get(), rule) : way_folder_ok(next.get(), rule)))
      return EPERM;
    cur = std::move(next);
  }
  if (entry) return ENOENT;
  folder = std::move(cur);
  return 0;
}

}  // namespace

std::vector<std::string> path_steps(const std::filesystem::path& relative) {
  std::vector<std::string> out;
  for (const auto& part : relative.relative_path()) {
    if (part.empty()) continue;
    out.push_back(part.native());
  }
  return out;
}

int open_checked_folder(int dirfd, const std::vector<std::string>& steps, const WalkRule& rule) {
  std::deque<Part> todo;
  for (const auto& step : steps) todo.push_back(Part{step, true, false});
  UniqueFd folder;
  if (const int err = walk(dirfd, std::move(todo), rule, folder, nullptr); err != 0) {
    errno = err;
    return -1;
  }
  return folder.release();
}

int find_checked_entry(int dirfd, const std::string& name, const WalkRule& rule,
                       CheckedEntry& out) {
  return walk(dirfd, {Part{name, false, true}}, rule, out.folder, &out.name);
}

std::filesystem::path path_of_open(int fd) {
  char text[PATH_MAX + 1];
  const std::string at = std::string("/proc/self/fd/").append(std::to_string(fd));
  const ssize_t n = ::readlink(at.c_str(), text, sizeof text);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text || text[0] != '/') return {};
  return std::string(text, static_cast<size_t>(n));
}

}  // namespace ov
