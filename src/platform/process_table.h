// The system's process list, read from /proc (or a fixture folder laid out the same way).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// The (real) user id this program runs as.
std::uint32_t this_user_id();

struct ProcessInfo {
  int pid = 0;
  // The executable's file name, as valid UTF-8 (ill-formed bytes replaced by U+FFFD).
  std::string name;
  // Unix seconds at which the process started; 0 when unknown.
  std::int64_t start_time = 0;
  // Seconds the process has been running; 0 when unknown.
  std::uint64_t run_time = 0;
  // Resident memory (the working set) in bytes; only filled by a refresh with memory.
  std::uint64_t memory = 0;
  // The user the process runs as; a process made up by hand belongs to this program's user.
  std::uint32_t uid = this_user_id();
};

// Whether the process runs as this program's user: on a shared machine, another user's processes
// are never the player's game.
bool runs_as_this_user(const ProcessInfo& process);

enum class ProcessDetail {
  // Ids, names and times only: what the game-running tests need, cheap enough to poll.
  ListOnly,
  // Also the resident memory of every process.
  WithMemory,
};

class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // Every process running now, in the source's own order; a process that has ended and only
  // waits for its parent (a zombie) does not count.
  virtual std::vector<ProcessInfo> list_processes(ProcessDetail detail) = 0;
  // One process; nullopt when it does not exist (any more).
  virtual std::optional<ProcessInfo> read_process(int pid, ProcessDetail detail) = 0;
  // The processes list_processes would show under exactly `name`. A source may find them more
  // cheaply than by reading every process in full; by default it lists all and keeps those.
  virtual std::vector<ProcessInfo> processes_named(std::string_view name, ProcessDetail detail);
};

// Reads /proc; tests pass a folder that holds <pid>/stat, <pid>/comm, <pid>/cmdline, <pid>/exe,
// <pid>/status, plus stat (btime) and uptime at its top. A process's user is the owner of its
// <pid> folder, as the kernel gives /proc/<pid> the process's user. Of the command line only
// argv[0] is read, and at most a path's length of it.
std::shared_ptr<ProcessSource> make_procfs_process_source(
    std::filesystem::path proc_root = "/proc");

// The name a process shows as. A program under a compatibility layer (the game under Proton)
// runs as the layer's loader, its `comm` cut to 15 bytes or renamed by the program, and shows its
// Windows name only in argv[0] ("Z:\games\Game.exe"): so the last part of argv[0] (split on
// '/' and '\') names the process whenever it ends in ".exe". Otherwise the kernel's `comm`,
// which a 15-byte cut completes from that last part or from the executable's file name,
// whichever begins with it. The result is made valid UTF-8.
std::string process_display_name(std::string_view comm, std::string_view argv0,
                                 std::string_view exe_file_name);

}  // namespace ov
