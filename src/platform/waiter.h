// Sleeping until something happens instead of waking on a timer: new entries in a folder, the
// folder's own removal, the end of a process, the end of one of our children. On Linux this is
// inotify, pidfd and signalfd; each source can be unavailable (an old kernel, the inotify
// instance limit reached), which the caller learns from add_* answering false and then covers
// with a timed pass of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

class Waiter {
 public:
  // Decides whether an entry name in a watched folder matters; events for other names are
  // drained without ending the wait.
  using NameFilter = std::function<bool(std::string_view name)>;

  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Wakes when an entry that passes the filter is created, written and closed, or moved into
  // the folder, and when the folder itself is removed or moved. `folder` may name an open
  // folder as "/proc/self/fd/N", which binds the watch to that very folder.
  bool add_folder_entries(const std::filesystem::path& folder, NameFilter filter = {});
  // Wakes when the entry `name` of `folder` is removed or moved away.
  bool add_entry_removal(const std::filesystem::path& folder, std::string name);
  // Wakes when the process ends. Only meaningful while the pid cannot be reused: our own child,
  // or a parent the caller checks again after this call.
  bool add_process(pid_t pid);
  // Wakes when one of our children ends. SIGCHLD must be blocked in every thread (the caller
  // blocks it before starting any), else the signal never reaches this waiter.
  bool add_child_exits();

  // Blocks until a watched source reports or the timeout passes (nullopt: no limit) and answers
  // whether a source reported. With no source at all it simply sleeps for the timeout.
  bool wait(std::optional<std::chrono::milliseconds> timeout);

 private:
  struct Watch {
    int wd;
    NameFilter filter;         // entries
    std::string removed_name;  // removal of one entry when not empty
  };
  // Watches the folder for `events` and for its own removal or move.
  bool add_watch(const std::filesystem::path& folder, uint32_t events, Watch watch);
  bool drain_folder_events();

  int inotify_fd_ = -1;
  std::vector<Watch> watches_;
  std::vector<int> process_fds_;
  int signal_fd_ = -1;
};

}  // namespace ov
