// The files another process shows under /proc, read as that process may end at any moment. On a
// machine where programs come and go, a process listed a moment ago can be gone by the open, or
// end between the open and the read (the read then fails with ESRCH); a stream throws from its
// buffer there. Every reader here says "gone" as a value instead (nullopt), so a watcher takes
// such a process as ended and goes on. Plain system calls, no library: test tools, fakes and
// benchmarks all use it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ov::testing {

// "/proc/<pid>/<name>".
inline std::string proc_path(pid_t pid, std::string_view name) {
  return std::string("/proc/").append(std::to_string(pid)).append("/").append(name);
}

// The rest of an open file, to its end; nullopt when a read fails (a process that ended since
// the file was opened: ESRCH). The descriptor stays open.
inline std::optional<std::string> read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      return text;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

// The whole file; nullopt when it cannot be opened or read to its end (the process is gone).
inline std::optional<std::string> read_proc_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = read_to_end(fd);
  ::close(fd);
  return text;
}
inline std::optional<std::string> read_proc_file(pid_t pid, std::string_view name) {
  return read_proc_file(proc_path(pid, name));
}

// Where a link points (`exe`, `cwd`, `fd/N`); nullopt once the process or the link is gone.
inline std::optional<std::filesystem::path> read_proc_link(const std::filesystem::path& link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
    if (got < 0) return std::nullopt;
    if (static_cast<size_t>(got) < target.size()) {
      target.resize(static_cast<size_t>(got));
      return std::filesystem::path(target);
    }
    target.resize(target.size() * 2);
  }
}
inline std::optional<std::filesystem::path> read_proc_link(pid_t pid, std::string_view name) {
  return read_proc_link(proc_path(pid, name));
}

// The names in a folder (`fd`, `task`, or /proc itself), "." and ".." left out; nullopt when the
// folder cannot be opened or read to its end (the process is gone).
inline std::optional<std::vector<std::string>> list_proc_folder(
    const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return std::nullopt;
  return names;
}
inline std::optional<std::vector<std::string>> list_proc_folder(pid_t pid, std::string_view name) {
  return list_proc_folder(proc_path(pid, name));
}

// The processes /proc lists at this moment (any of them may be gone by the time it is looked at).
inline std::vector<pid_t> proc_pids() {
  std::vector<pid_t> pids;
  for (const auto& name : list_proc_folder("/proc").value_or(std::vector<std::string>{})) {
    if (name.find_first_not_of("0123456789") == std::string::npos)
      pids.push_back(static_cast<pid_t>(std::atol(name.c_str())));
  }
  return pids;
}

// The fields of /proc/<pid>/stat that tests and benchmarks look at, numbered as proc(5) numbers
// them.
struct ProcStat {
  std::string comm;                    // 2, without its parentheses
  char state = '?';                    // 3
  pid_t ppid = 0;                      // 4
  unsigned long long utime = 0;        // 14, in clock ticks
  unsigned long long stime = 0;        // 15
  unsigned long long start_ticks = 0;  // 22, since boot
};

// nullopt once the process is gone. The name may hold spaces and parentheses: it ends at the
// last ')'.
inline std::optional<ProcStat> read_proc_stat(pid_t pid) {
  const auto text = read_proc_file(pid, "stat");
  if (!text) return std::nullopt;
  const auto open = text->find('('), close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open ||
      close + 2 >= text->size())
    return std::nullopt;
  ProcStat stat;
  stat.comm = text->substr(open + 1, close - open - 1);
  std::istringstream rest(text->substr(close + 2));
  std::string field;
  for (int n = 3; n <= 22 && rest >> field; ++n) {
    const unsigned long long value = std::strtoull(field.c_str(), nullptr, 10);
    if (n == 3) stat.state = field.empty() ? '?' : field[0];
    if (n == 4) stat.ppid = static_cast<pid_t>(value);
    if (n == 14) stat.utime = value;
    if (n == 15) stat.stime = value;
    if (n == 22) {
      stat.start_ticks = value;
      return stat;
    }
  }
  return std::nullopt;
}

// A process that has ended (a zombie counts) or is gone; never reaps it.
inline bool process_ended(pid_t pid) {
  const auto stat = read_proc_stat(pid);
  return !stat || stat->state == 'Z';
}

}  // namespace ov::testing
