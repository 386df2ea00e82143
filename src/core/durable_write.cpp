#include "core/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"
#include "core/os_error.h"

namespace ov {
namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

Status copy_whole_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return fail(last_os_error_text());
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (out.fd < 0) return fail(last_os_error_text());
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    if (Status s = write_all(out.fd, buf, static_cast<size_t>(n)); !s) return s;
  }
  return {};
}

// After the rename the new content is in place; a folder that cannot be flushed does not undo
// that, so this step reports nothing.
void flush_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace

std::filesystem::path side_file_path(const std::filesystem::path& target, std::string_view ext) {
  std::filesystem::path side = target;
  side.replace_extension(std::string(ext));
  return side;
}

Status write_file_durably(const std::filesystem::path& target, std::string_view bytes) {
  const auto pending = side_file_path(target, "pending");
  {
    Fd fd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.fd < 0) return fail(last_os_error_text());
    if (Status s = write_all(fd.fd, bytes.data(), bytes.size()); !s) return s;
    if (::fsync(fd.fd) != 0) return fail(last_os_error_text());
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (Status s = copy_whole_file(target, side_file_path(target, "previous")); !s) return s;
  }
  if (::rename(pending.c_str(), target.c_str()) != 0) return fail(last_os_error_text());
  flush_folder(target.parent_path());
  return {};
}

Status write_private_file_durably(const std::filesystem::path& target, std::string_view bytes) {
  const auto pending = side_file_path(target, "pending");
  // A pending file left by an interrupted write goes first; unlink removes a link itself, never
  // what it points to.
  if (::unlink(pending.c_str()) != 0 && errno != ENOENT) return fail(last_os_error_text());
  {
    Fd fd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) return fail(last_os_error_text());
    if (Status s = write_all(fd.fd, bytes.data(), bytes.size()); !s) {
      ::unlink(pending.c_str());
      return s;
    }
    if (::fsync(fd.fd) != 0) {
      Status failed = fail(last_os_error_text());
      ::unlink(pending.c_str());
      return failed;
    }
  }
  if (::rename(pending.c_str(), target.c_str()) != 0) {
    Status failed = fail(last_os_error_text());
    ::unlink(pending.c_str());
    return failed;
  }
  flush_folder(target.parent_path());
  return {};
}

}  // namespace ov
