#include "game/file_digest.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/file_io.h"
#include "core/os_error.h"
#include "core/sha256.h"

namespace ov {
namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a close error can be reported.
  int close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

FileDigest digest_from_hex(const std::string& hex) {
  FileDigest out{};
  auto nibble = [](char c) -> std::uint8_t {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  };
  for (size_t i = 0; i < out.size() && 2 * i + 1 < hex.size(); ++i)
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

// Renames without ever replacing what stands at to: renameat2 where the file system knows
// it, else a hard link (which fails on any existing entry) and removal of the old name.
int rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

int rename_any(const fs::path& from, const fs::path& to, bool replace) {
  if (!replace) return rename_no_replace(from, to);
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Creates a fresh file beside destination; never reuses or follows an existing entry.
Result<std::pair<int, fs::path>> create_temp_beside(const fs::path& destination) {
  static std::atomic<unsigned> counter{0};
  const fs::path folder = destination.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path name = folder / ("." + destination.filename().string() + ".copy-" +
                              std::to_string(::getpid()) + "-" + std::to_string(counter++));
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return std::make_pair(fd, name);
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(os_error_text(EEXIST));
}

Status copy_into(const fs::path& source, int out) {
  Status copied = stream_regular_file(
      source, [out](std::string_view piece) { return write_all(out, piece.data(), piece.size()); });
  if (!copied.ok()) return copied;
  if (::fsync(out) != 0) return fail(last_os_error_text());
  return {};
}

Status copy_verify_and_place(const fs::path& source, const fs::path& destination,
                             const MoveOptions& options) {
  auto temp = create_temp_beside(destination);
  if (!temp.ok()) return fail(temp.error());
  const fs::path temp_path = temp.value().second;
  Fd out(temp.value().first);
  auto drop_temp = [&](std::string text) -> Status {
    ::unlink(temp_path.c_str());
    return fail(std::move(text));
  };
  if (auto copied = copy_into(source, out.get()); !copied.ok()) return drop_temp(copied.error());
  if (out.close_now() != 0) return drop_temp(last_os_error_text());
  if (options.after_copy) options.after_copy(temp_path);
  auto source_digest = sha256_file(source);
  if (!source_digest.ok()) return drop_temp(source_digest.error());
  auto copy_digest = sha256_file(temp_path);
  if (!copy_digest.ok()) return drop_temp(copy_digest.error());
  if (source_digest.value() != copy_digest.value()) return drop_temp(kFileChangedDuringBackup);
  if (int err = rename_any(temp_path, destination, options.replace); err != 0)
    return drop_temp(os_error_text(err));
  // The copy is in place; flush the folder entry so that it survives a power loss.
  Fd folder(::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  if (::unlink(source.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace

Result<FileDigest> sha256_file(const fs::path& path) {
  Sha256 hash;
  Status read = stream_regular_file(path, [&hash](std::string_view piece) -> Status {
    hash.update(piece.data(), piece.size());
    return {};
  });
  if (!read.ok()) return fail(read.error());
  return digest_from_hex(hash.finish_hex());
}

Status move_with_backup(const fs::path& source, const fs::path& destination,
                        const MoveOptions& options) {
  int err = rename_any(source, destination, options.replace);
  if (err == 0) return {};
  if (err != EXDEV) return fail(os_error_text(err));
  return copy_verify_and_place(source, destination, options);
}

}  // namespace ov
