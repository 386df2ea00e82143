#include "logs/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace ov {
namespace {

std::string log_line(std::string_view message) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  std::string line = std::to_string(seconds < 0 ? 0 : seconds);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void append_log_line(AppState& state, std::string_view message) {
  const std::string log_path = (state.dataRoot / "launcher.log").string();
  const std::string line = log_line(message);

  auto hold = lock_or_throw(state.logLock);
  struct stat info {};
  if (::stat(log_path.c_str(), &info) == 0 &&
      static_cast<std::uintmax_t>(info.st_size) > kLogRotateAbove) {
    // On failure the line still goes to the large file.
    (void)std::rename(log_path.c_str(), (state.dataRoot / "launcher.previous.log").c_str());
  }
  // Without blocking: a FIFO at the log's name must not hold the caller (often the main thread)
  // until some reader appears.
  constexpr int kFlags =
      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(log_path.c_str(), kFlags, 0644);
  if (fd < 0 && errno == ELOOP) {
    // A link planted at the log's name is removed, never appended through.
    ::unlink(log_path.c_str());
    fd = ::open(log_path.c_str(), kFlags | O_EXCL, 0644);
  }
  if (fd < 0) return;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  write_all(fd, line);
  ::close(fd);
}

}  // namespace ov
