#include "core/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "core/file_io.h"

namespace ov {

void append_log_file_line(const std::filesystem::path& log_path, std::string_view message) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  std::string line = std::to_string(seconds < 0 ? 0 : seconds);
  line += ' ';
  line += message;
  line += '\n';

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
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  (void)write_all(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace ov
