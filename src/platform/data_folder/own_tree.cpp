// A folder of the data folder's own with everything in it: removed, or its room counted, by one
// judgement of each entry, so the room counted is the room a removal frees.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "core/open_flags.h"
#include "core/unique_fd.h"
#include "platform/data_folder/parts.h"

namespace ov {
namespace {

// Deeper than any folder the launcher, its engine or its updater makes; a deeper tree stays.
constexpr int kDepthLimit = 64;

// The names in the folder open as fd; false when it cannot be listed whole.
bool list_names(int fd, std::vector<std::string>& names) {
  const int listing = ::openat(fd, ".", kReadFolderFlags);
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return false;
  }
  bool whole = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      whole = errno == 0;
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return whole;
}

// What a walk does with what it finds of the player's own: an entry that is no folder, and a
// folder once what it holds has been walked (`whole`: all of it was the player's own and done).
// Each answers whether it went as it should.
struct OwnTreeVisit {
  std::function<bool(int dir, const std::string& name, const struct stat& st)> entry;
  std::function<bool(int dir, const std::string& name, bool whole)> folder;
};

// Walks the folder open as fd, each entry judged as what a tree holds (EntryKind::Tree) and no
// link followed; a folder of the player's own is entered, anything not the player's own is left
// as it is. True when everything below was the player's own and every visit went as it should.
bool walk_own_tree(int fd, AccountRule& accounts, const OwnTreeVisit& visit, int depth) {
  std::vector<std::string> names;
  bool whole = list_names(fd, names);
  for (const auto& name : names) {
    const UniqueFd look(::openat(fd, name.c_str(), kLookFlags));
    struct stat st {};
    if (!look.valid() || ::fstat(look.get(), &st) != 0) {
      whole = whole && errno == ENOENT;
      continue;
    }
    if (entry_fault(accounts, st, look.get(), EntryKind::Tree)) {
      whole = false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      whole = visit.entry(fd, name, st) && whole;
      continue;
    }
    // Opened from what was judged: the folder entered is the folder looked at.
    const UniqueFd below(::openat(look.get(), ".", kReadFolderFlags));
    const bool inside = below.valid() && depth < kDepthLimit &&
                        walk_own_tree(below.get(), accounts, visit, depth + 1);
    whole = visit.folder(fd, name, inside) && whole;
  }
  return whole;
}

}  // namespace

bool empty_own_tree(int fd, AccountRule& accounts) {
  const OwnTreeVisit remove{[](int dir, const std::string& name, const struct stat&) {
                              return ::unlinkat(dir, name.c_str(), 0) == 0;
                            },
                            [](int dir, const std::string& name, bool whole) {
                              return whole && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
                            }};
  return walk_own_tree(fd, accounts, remove, 0);
}

std::optional<std::uint64_t> own_tree_bytes(int fd, AccountRule& accounts) {
  std::uint64_t bytes = 0;
  const OwnTreeVisit count{[&bytes](int, const std::string&, const struct stat& st) {
                             if (S_ISREG(st.st_mode))
                               bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
                             return true;
                           },
                           [](int, const std::string&, bool whole) { return whole; }};
  if (!walk_own_tree(fd, accounts, count, 0)) return std::nullopt;
  return bytes;
}

}  // namespace ov
