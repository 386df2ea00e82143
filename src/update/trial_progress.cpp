#include "update/trial_progress.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os_error.h"

namespace ov {

Status report_trial_progress(const std::filesystem::path& file, pid_t pid, std::string_view stage,
                             std::uint64_t n) {
  const std::string line =
      std::to_string(pid) + " " + std::string(stage) + " " + std::to_string(n) + "\n";
  std::string made = file.string() + ".XXXXXX";
  const int fd = ::mkostemp(made.data(), O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  // A word lost to a failed write is said again at the next beat; no flush is waited for.
  errno = 0;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int error = written ? 0 : (errno != 0 ? errno : EIO);
  ::close(fd);
  if (written && ::rename(made.c_str(), file.c_str()) == 0) return {};
  const std::string text = os_error_text(written ? errno : error);
  ::unlink(made.c_str());
  return fail(text);
}

}  // namespace ov
