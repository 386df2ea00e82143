#include "core/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "core/os_error.h"
#include "core/paths.h"

namespace ov {

std::string walk_error_text(const WalkEntry& item) {
  if (item.path.empty()) return item.error;
  return "IO error for operation on " + path_text_lossy(item.path) + ": " + item.error;
}

namespace {

EntryType type_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Dir;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Other;
}

// One folder being listed: either still open, or read whole into `buffered` once too many
// listings were open.
struct Listing {
  std::filesystem::path path;
  size_t depth = 0;  // depth of the folder itself
  DIR* dir = nullptr;
  std::deque<WalkEntry> buffered;

  Listing() = default;
  Listing(Listing&& o) noexcept
      : path(std::move(o.path)), depth(o.depth), dir(o.dir), buffered(std::move(o.buffered)) {
    o.dir = nullptr;
  }
  Listing& operator=(Listing&&) = delete;
  ~Listing() {
    if (dir != nullptr) ::closedir(dir);
  }
};

// The next item of an open listing, or nothing at its end.
std::optional<WalkEntry> read_one(Listing& listing) {
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(listing.dir);
    if (d == nullptr) {
      if (errno != 0) {
        WalkEntry err;
        err.path = listing.path;
        err.depth = listing.depth;
        err.error = last_os_error_text();
        // A failing listing would fail again: give it up after reporting.
        ::closedir(listing.dir);
        listing.dir = nullptr;
        return err;
      }
      return std::nullopt;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    WalkEntry e;
    e.path = listing.path / d->d_name;
    e.depth = listing.depth + 1;
    if (d->d_type == DT_DIR) {
      e.type = EntryType::Dir;
    } else if (d->d_type == DT_LNK) {
      e.type = EntryType::Link;
    } else {
      // Files need their length, and some file systems leave the type unknown: ask lstat,
      // relative to the open listing so no path is resolved again.
      struct stat st {};
      if (::fstatat(::dirfd(listing.dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        e.error = last_os_error_text();
        return e;
      }
      e.type = type_from_mode(st.st_mode);
      if (e.type == EntryType::File) {
        e.size = static_cast<uint64_t>(st.st_size);
        e.modified_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
      }
    }
    return e;
  }
}

}  // namespace

struct DirWalker::State {
  std::filesystem::path root;
  bool through_fd = false;
  int root_fd = -1;        // the walker's own descriptor of the root, when walking through one
  std::string root_error;  // why that descriptor could not be had
  WalkOptions options;
  bool started = false;
  std::vector<Listing> stack;            // innermost last
  std::optional<WalkEntry> pending_dir;  // a folder just reported, to be entered next

  size_t open_count() const {
    size_t n = 0;
    for (const auto& l : stack) n += l.dir != nullptr ? 1 : 0;
    return n;
  }

  // Keeps the number of open listings below the limit by reading the oldest open one whole.
  void make_room() {
    while (open_count() >= options.max_open) {
      for (auto& l : stack) {
        if (l.dir == nullptr) continue;
        while (l.dir != nullptr) {
          auto e = read_one(l);
          if (!e) break;
          l.buffered.push_back(std::move(*e));
        }
        if (l.dir != nullptr) {
          ::closedir(l.dir);
          l.dir = nullptr;
        }
        break;
      }
    }
  }

  // Opens a folder already reported; an error item when it cannot be listed.
  std::optional<WalkEntry> enter(const WalkEntry& folder) {
    make_room();
    Listing l;
    l.path = folder.path;
    l.depth = folder.depth;
    if (!through_fd) {
      l.dir = ::opendir(folder.path.c_str());
    } else if (int fd = open_folder_below(root_fd, folder.path.lexically_relative(root)); fd >= 0) {
      l.dir = ::fdopendir(fd);
      if (l.dir == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
      }
    }
    if (l.dir == nullptr) {
      WalkEntry err;
      err.path = folder.path;
      err.depth = folder.depth;
      err.error = last_os_error_text();
      return err;
    }
    stack.push_back(std::move(l));
    return std::nullopt;
  }

  bool may_enter(const WalkEntry& e) const {
    return e.type == EntryType::Dir && !e.is_error() &&
           (!options.max_depth || e.depth < *options.max_depth);
  }
};

DirWalker::DirWalker(std::filesystem::path root, WalkOptions options)
    : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
  if (options.max_open == 0) options.max_open = 1;
  state_->options = options;
}

DirWalker::DirWalker(int root_fd, std::filesystem::path root, WalkOptions options)
    : DirWalker(std::move(root), options) {
  state_->through_fd = true;
  state_->root_fd = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (state_->root_fd < 0) state_->root_error = last_os_error_text();
}

DirWalker::~DirWalker() {
  if (state_->root_fd >= 0) ::close(state_->root_fd);
}

size_t DirWalker::open_listings() const {
  return state_->open_count();
}

std::optional<WalkEntry> DirWalker::next() {
  State& s = *state_;
  if (!s.started) {
    s.started = true;
    WalkEntry root;
    root.path = s.root;
    if (s.through_fd && s.root_fd < 0) {
      root.error = s.root_error;
      return root;
    }
    struct stat st {};
    const int looked = s.through_fd ? ::fstat(s.root_fd, &st) : ::lstat(s.root.c_str(), &st);
    if (looked != 0) {
      root.error = last_os_error_text();
      return root;
    }
    root.type = type_from_mode(st.st_mode);
    if (root.type == EntryType::File) root.size = static_cast<uint64_t>(st.st_size);
    if (s.may_enter(root)) s.pending_dir = root;
    return root;
  }
  if (s.pending_dir) {
    WalkEntry folder = std::move(*s.pending_dir);
    s.pending_dir.reset();
    if (auto err = s.enter(folder)) return err;
  }
  while (!s.stack.empty()) {
    Listing& top = s.stack.back();
    std::optional<WalkEntry> e;
    if (!top.buffered.empty()) {
      e = std::move(top.buffered.front());
      top.buffered.pop_front();
    } else if (top.dir != nullptr) {
      e = read_one(top);
    }
    if (!e) {
      s.stack.pop_back();
      continue;
    }
    if (s.options.max_depth && e->depth > *s.options.max_depth) continue;
    if (s.may_enter(*e)) s.pending_dir = *e;
    return e;
  }
  return std::nullopt;
}

}  // namespace ov
