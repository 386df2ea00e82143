#include "core/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/os_error.h"

namespace ov {

int open_regular_file(int dirfd, const std::filesystem::path& name, int extra_flags,
                      uint64_t* size) {
  int fd =
      ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags);
  if (fd < 0) return -errno;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    // Reads of a regular file never wait on a writer; blocking mode again keeps them ordinary
    // on file systems that would otherwise answer "try again".
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    return -err;
  }
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

LimitedRead read_file_limited(int dirfd, const std::filesystem::path& name, uint64_t max_bytes,
                              int extra_flags) {
  int fd = open_regular_file(dirfd, name, extra_flags);
  if (fd < 0) {
    LimitedRead out;
    out.error = os_error_text(-fd);
    return out;
  }
  LimitedRead out = read_open_file_limited(fd, max_bytes);
  ::close(fd);
  return out;
}

LimitedRead read_open_file_limited(int fd, uint64_t max_bytes) {
  LimitedRead out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.error = last_os_error_text();
    return out;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  auto too_large = [&] {
    out.bytes.clear();
    out.bytes.shrink_to_fit();
    out.too_large = true;
    out.error = os_error_text(EFBIG);
    return out;
  };
  if (size > max_bytes) return too_large();
  out.bytes.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    // Never more than one byte past the limit: enough to know the file is too large.
    uint64_t room = max_bytes + 1 - out.bytes.size();
    size_t want = room < sizeof buf ? static_cast<size_t>(room) : sizeof buf;
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.bytes.clear();
      out.error = last_os_error_text();
      return out;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<size_t>(n));
    if (out.bytes.size() > max_bytes) return too_large();
  }
  out.ok = true;
  return out;
}

Result<std::string> read_whole_file(const std::filesystem::path& path, uint64_t max_bytes) {
  LimitedRead read = read_file_limited(path, max_bytes);
  if (!read.ok) return fail(std::move(read.error));
  return std::move(read.bytes);
}

Status stream_regular_file(int dirfd, const std::filesystem::path& name, const FilePiece& piece,
                           int extra_flags) {
  int fd = open_regular_file(dirfd, name, extra_flags);
  if (fd < 0) return fail(os_error_text(-fd));
  std::unique_ptr<char[]> buf(new char[65536]);
  Status outcome;
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), 65536);
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome = fail(last_os_error_text());
      break;
    }
    if (n == 0) break;
    outcome = piece(std::string_view(buf.get(), static_cast<size_t>(n)));
    if (!outcome.ok()) break;
  }
  ::close(fd);
  return outcome;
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
