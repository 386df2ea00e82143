#include "core/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/os_error.h"
#include "core/player_texts.h"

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
      return last_os_failure();
    }
    if (n == 0) return fail(texts::kNotWrittenWhole);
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
  if (::close(fd) != 0) return last_os_failure();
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
  if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return last_os_failure();
  int fd =
      ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return last_os_failure();
  return fd;
}

namespace {

// Removes `name` only while it is still the file `made` describes: never an entry someone put
// there since.
void remove_file_made(int dirfd, const std::filesystem::path& name, const struct stat& made) {
  struct stat named {};
  if (::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
    ::unlinkat(dirfd, name.c_str(), 0);
  }
}

}  // namespace

void remove_own_file(int dirfd, const std::filesystem::path& name, int fd) {
  struct stat made {};
  if (::fstat(fd, &made) == 0) remove_file_made(dirfd, name, made);
}

Status write_file_replacing(int dirfd, const std::filesystem::path& name, std::string_view bytes,
                            mode_t mode) {
  auto created = create_file_replacing(dirfd, name, mode);
  if (!created.ok()) return std::move(created).take_error();
  const int fd = created.value();
  struct stat made {};
  const bool known = ::fstat(fd, &made) == 0;
  Status written = write_all(fd, bytes.data(), bytes.size());
  if (::close(fd) != 0 && written.ok()) written = last_os_failure();
  // A file cut off part-way is no use to anyone and would keep the room it took (a full disk
  // would stay full): it goes.
  if (!written.ok() && known) remove_file_made(dirfd, name, made);
  return written;
}

Status put_file_in_place(int dirfd, const std::filesystem::path& temporary,
                         const std::filesystem::path& name, std::string_view bytes, mode_t mode) {
  if (Status written = write_file_replacing(dirfd, temporary, bytes, mode); !written.ok())
    return written;
  if (::renameat(dirfd, temporary.c_str(), dirfd, name.c_str()) != 0) {
    Status failed = last_os_failure();
    ::unlinkat(dirfd, temporary.c_str(), 0);
    return failed;
  }
  return {};
}

int rename_never_replacing(int from_dir, const std::filesystem::path& from, int to_dir,
                           const std::filesystem::path& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // Never by a link to the new name and a removal of the old: for that moment the file would have
  // two names, and a file with more than one is not the player's own to any judge of it (this
  // program's other threads, its engine, another launcher), which would set it aside mid-move.
  struct stat st {};
  if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace ov
