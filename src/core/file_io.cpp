#include "core/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"

namespace ov {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(os_error_text(EISDIR));
  }
  std::string out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

LimitedRead read_file_limited(int dirfd, const std::filesystem::path& name, uint64_t max_bytes) {
  LimitedRead out;
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    out.error = last_os_error_text();
    return out;
  }
  auto fail_with = [&](int err) {
    ::close(fd);
    out.error = os_error_text(err);
    return out;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail_with(errno);
  if (S_ISDIR(st.st_mode)) return fail_with(EISDIR);
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    out.too_large = true;
    return out;
  }
  if (S_ISREG(st.st_mode)) out.bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // Never more than one byte past the limit: enough to know the file is too large.
    uint64_t room = max_bytes + 1 - out.bytes.size();
    size_t want = room < sizeof buf ? static_cast<size_t>(room) : sizeof buf;
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<size_t>(n));
    if (out.bytes.size() > max_bytes) {
      ::close(fd);
      out.bytes.clear();
      out.bytes.shrink_to_fit();
      out.too_large = true;
      return out;
    }
  }
  ::close(fd);
  out.ok = true;
  return out;
}

Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) return fail("failed to write whole buffer");
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

namespace {

Status write_and_close(int fd, std::string_view bytes) {
  if (Status written = write_all(fd, bytes.data(), bytes.size()); !written.ok()) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return fail(last_os_error_text());
  return Status();
}

}  // namespace

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(last_os_error_text());
  return write_and_close(fd, bytes);
}

Result<int> create_file_replacing(int dirfd, const std::filesystem::path& name, mode_t mode) {
  // Removing the name first (a link is removed itself, never what it points to) and creating
  // exclusively means an entry planted between the two makes the create fail instead of
  // redirecting the write. unlink refuses a folder with the system's "Is a directory".
  if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return fail(last_os_error_text());
  int fd =
      ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(last_os_error_text());
  return fd;
}

Status write_file_replacing(int dirfd, const std::filesystem::path& name, std::string_view bytes,
                            mode_t mode) {
  auto fd = create_file_replacing(dirfd, name, mode);
  if (!fd.ok()) return fail(fd.error());
  return write_and_close(fd.value(), bytes);
}

}  // namespace ov
