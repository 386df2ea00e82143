#include "shell/webkit_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/pidfd.h"

namespace ov::shell {
namespace {

namespace fs = std::filesystem;

// What the file holds, as far as it could be read. A process's files fail to read once it has
// ended (ESRCH): a stream would throw there, and this runs as the launcher ends.
std::string read_all(const fs::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fields of /proc/<pid>/stat from the third (the state) on: its name, in parentheses before
// them, may hold anything.
std::vector<std::string> stat_fields(const fs::path& process) {
  const std::string stat = read_all(process / "stat");
  std::vector<std::string> fields;
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  for (std::size_t at = close + 2; at < stat.size();) {
    std::size_t end = stat.find(' ', at);
    if (end == std::string::npos) end = stat.size();
    fields.push_back(stat.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// Field n of /proc/<pid>/stat as a number (n from 3 on).
template <class Number>
std::optional<Number> stat_number(const std::vector<std::string>& fields, std::size_t n) {
  if (n < 3 || n - 3 >= fields.size()) return std::nullopt;
  const std::string& text = fields[n - 3];
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int> parent_of(const fs::path& process) {
  return stat_number<int>(stat_fields(process), 4);
}

// The file name of the program the process runs; empty once it has ended (a zombie has none).
// WebKit's program names hold no blank: what follows one is the kernel's note on a program
// replaced on disk while it runs (a package upgrade).
std::string program_of(const fs::path& process) {
  std::error_code ec;
  const std::string target = fs::read_symlink(process / "exe", ec).filename().string();
  return target.substr(0, target.find(' '));
}

bool is_webkits(const std::string& program, WebKitProcesses which) {
  if (which == WebKitProcesses::kWeb) return program == "WebKitWebProcess";
  return program.starts_with("WebKit") && program.ends_with("Process");
}

bool is_our_webkit_process(const fs::path& process, WebKitProcesses which) {
  return parent_of(process) == static_cast<int>(::getpid()) &&
         is_webkits(program_of(process), which);
}

// WebKit starts each of its processes as `<program> <process id> <connection socket> <id
// socket>`, the last the descriptor the process writes its id on and then closes. Where it still
// holds one of this process's own sockets there, a copy is taken and kept (close-on-exec) so that
// its end does not reach WebKit as a crash.
void keep_id_socket(const fs::path& process, int pidfd) {
  const std::string cmdline = read_all(process / "cmdline");
  std::vector<std::string_view> args;
  for (std::size_t at = 0; at < cmdline.size();) {
    const std::size_t end = cmdline.find('\0', at);
    args.push_back(std::string_view(cmdline).substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (args.size() < 4) return;
  const std::optional<int> target = number(args[3]);
  if (!target || *target < 0) return;
  const int copy = pidfd_getfd(pidfd, *target);
  if (copy < 0) return;
  struct stat st {};
  ucred peer{};
  socklen_t size = sizeof(peer);
  // Past its id, the number may name something else of the process's: that is let go.
  if (::fstat(copy, &st) == 0 && S_ISSOCK(st.st_mode) &&
      ::getsockopt(copy, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == ::getpid()) {
    static std::vector<int>* kept = new std::vector<int>();  // held until the process ends
    kept->push_back(copy);
    return;
  }
  ::close(copy);
}

// Ends each web process (or each of WebKit's) of this process's, counting them in `ended`.
void end_each(WebKitProcesses which, int& ended) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<int> pid = number(it->path().filename().string());
    if (!pid || !is_our_webkit_process(it->path(), which)) continue;
    // Held by its descriptor from here on, so the number checked again below and signalled is
    // that very process even where it ends and another takes its number meanwhile.
    const int pidfd = pidfd_open(*pid);
    if (pidfd < 0) {
      // Without one (an old kernel, no descriptor left), by its number: a child not yet reaped
      // keeps it.
      if (errno != ESRCH && is_our_webkit_process(it->path(), which) && ::kill(*pid, SIGKILL) == 0)
        ++ended;
      continue;
    }
    if (is_our_webkit_process(it->path(), which)) {
      keep_id_socket(it->path(), pidfd);
      if (pidfd_send_signal(pidfd, SIGKILL)) ++ended;
    }
    ::close(pidfd);
  }
}

}  // namespace

std::optional<unsigned long long> web_processes_processor_time() {
  std::optional<unsigned long long> total;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    if (!number(it->path().filename().string())) continue;
    const std::vector<std::string> fields = stat_fields(it->path());
    if (stat_number<int>(fields, 4) != static_cast<int>(::getpid()) ||
        !is_webkits(program_of(it->path()), WebKitProcesses::kWeb))
      continue;
    // utime and stime, in the kernel's clock ticks.
    const auto user = stat_number<unsigned long long>(fields, 14);
    const auto system = stat_number<unsigned long long>(fields, 15);
    if (user && system) total = total.value_or(0) + *user + *system;
  }
  return total;
}

int end_webkit_processes(WebKitProcesses which) noexcept {
  int ended = 0;
  // Runs as the launcher ends, and within WebKit's error: nothing may escape.
  try {
    end_each(which, ended);
  } catch (...) {
  }
  return ended;
}

}  // namespace ov::shell
