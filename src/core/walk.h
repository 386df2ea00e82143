// A recursive directory walk that never follows links and keeps few folders open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ov {

enum class EntryType { File, Dir, Link, Other };

struct WalkEntry {
  std::filesystem::path path;
  size_t depth = 0;  // 0 for the root
  EntryType type = EntryType::Other;
  uint64_t size = 0;        // a regular file's length (never following links); 0 for the rest
  int64_t modified_ns = 0;  // a regular file's last-write time since 1970, the same way; 0 else
  // Empty for an entry; for an error item the system's text for what could not be read, and
  // path names the folder or entry concerned.
  std::string error;

  bool is_error() const { return !error.empty(); }
};

// "IO error for operation on <path>: <error>", the text a walk error is reported with.
std::string walk_error_text(const WalkEntry& item);

struct WalkOptions {
  std::optional<size_t> max_depth;  // deeper entries are neither reported nor entered
  size_t max_open = 10;             // folder listings open at once
};

// Pull-style walk: the root first, each folder before its contents, entries in the order the
// file system lists them. Links are reported as links and not entered. An unreadable folder
// or entry gives an error item and the walk goes on.
//
//   DirWalker w(root);
//   while (auto e = w.next()) { ... }
class DirWalker {
 public:
  explicit DirWalker(std::filesystem::path root, WalkOptions options = {});
  // Walks the folder open as root_fd (the walker takes its own descriptor of it) rather than
  // the path: every folder is listed through descriptors opened below it one component at a time
  // without following a link, so a link that takes a folder's name after it was opened leads
  // the walk nowhere. `root` only names the entries.
  DirWalker(int root_fd, std::filesystem::path root, WalkOptions options = {});
  ~DirWalker();
  DirWalker(const DirWalker&) = delete;
  DirWalker& operator=(const DirWalker&) = delete;

  std::optional<WalkEntry> next();

  // How many folder listings are open right now (for tests of the limit).
  size_t open_listings() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ov
