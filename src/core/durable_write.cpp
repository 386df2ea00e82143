#include "core/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/file_io.h"
#include "core/folder_lock.h"
#include "core/os_error.h"
#include "core/unique_fd.h"

namespace ov {
namespace {

// The copy of what stands at `from`, made only of a regular file at that name itself of at most
// `limit` bytes. A link there is not followed (it could lead to an endless file such as one of
// /proc), a FIFO or a device is never waited on, and a larger file is not copied (its reader
// refuses it anyway): in each case no copy is made and the write goes on. A file that grows past
// the limit while it is copied leaves no copy either.
Status keep_previous_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                          uint64_t limit) {
  uint64_t size = 0;
  UniqueFd in(open_regular_file(AT_FDCWD, from, O_NOFOLLOW, &size));
  if (in.get() < 0) {
    switch (-in.get()) {
      case ENOENT:
      case ENOTDIR:
      case ELOOP:   // a link at the name
      case EISDIR:  // the rename that follows reports a folder
      case EINVAL:  // a FIFO or a device
      case ENXIO:   // a socket
        return {};
      default:
        return fail(os_error_text(-in.get()));
    }
  }
  if (size > limit) return {};
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(last_os_error_text());
  auto created = create_file_replacing(to, st.st_mode & 07777);
  if (!created.ok()) return fail(created.error());
  UniqueFd out(created.value());
  char buf[65536];
  uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    copied += static_cast<uint64_t>(n);
    if (copied > limit) {
      ::unlink(to.c_str());
      return {};
    }
    if (Status s = write_all(out.get(), buf, static_cast<size_t>(n)); !s) return s;
  }
  return {};
}

// After the rename the new content is in place; a folder that cannot be flushed does not undo
// that, so this step reports nothing.
void flush_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

std::filesystem::path side_file_path(const std::filesystem::path& target, std::string_view ext) {
  std::filesystem::path side = target;
  side.replace_extension(std::string(ext));
  return side;
}

namespace {

// Steps 1-3: the bytes under the pending name, flushed. A leftover pending file is replaced,
// and a link planted at the name is never written through. With remove_on_failure a pending
// file that could not be completed is removed (it would hold a secret). `exact_mode`, when
// given, is set on the file as it stands, beyond the umask's reach.
Status write_pending(const std::filesystem::path& pending, std::string_view bytes, mode_t mode,
                     bool remove_on_failure, std::optional<mode_t> exact_mode = std::nullopt) {
  auto created = create_file_replacing(pending, mode);
  if (!created.ok()) return fail(created.error());
  UniqueFd fd(created.value());
  Status written = write_all(fd.get(), bytes.data(), bytes.size());
  if (written && exact_mode) {
    // Only a change is asked for: file systems without Unix modes refuse even a change to the
    // bits they already show.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 ||
        ((st.st_mode & 0777) != *exact_mode && ::fchmod(fd.get(), *exact_mode) != 0))
      written = fail(last_os_error_text());
  }
  if (written && ::fsync(fd.get()) != 0) written = fail(last_os_error_text());
  if (!written && remove_on_failure) ::unlink(pending.c_str());
  return written;
}

Status put_pending_in_place(const std::filesystem::path& pending,
                            const std::filesystem::path& target) {
  if (::rename(pending.c_str(), target.c_str()) != 0) return fail(last_os_error_text());
  flush_folder(target.parent_path());
  return {};
}

// The target's permission bits (read, write, run) when they are to be kept and it is a regular
// file.
std::optional<mode_t> kept_mode(const std::filesystem::path& target, TargetMode mode) {
  struct stat st {};
  if (mode != TargetMode::Kept || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return st.st_mode & 0777;
}

}  // namespace

Status write_file_durably(const std::filesystem::path& target, std::string_view bytes,
                          uint64_t previous_limit, TargetMode mode) {
  const auto pending = side_file_path(target, "pending");
  // Another writer of this folder (another launcher on the same data folder) shares the side
  // names: the writes take turns.
  const FolderLock turn(target.parent_path());
  if (Status s = write_pending(pending, bytes, 0666, false, kept_mode(target, mode)); !s) return s;
  if (Status s = keep_previous_copy(target, side_file_path(target, "previous"), previous_limit); !s)
    return s;
  return put_pending_in_place(pending, target);
}

Status replace_file_whole(const std::filesystem::path& target, std::string_view bytes) {
  const auto pending = side_file_path(target, "pending");
  const FolderLock turn(target.parent_path());
  if (Status s = write_pending(pending, bytes, 0666, false); !s) return s;
  return put_pending_in_place(pending, target);
}

Status write_private_file_durably(const std::filesystem::path& target, std::string_view bytes) {
  const auto pending = side_file_path(target, "pending");
  const FolderLock turn(target.parent_path());
  if (Status s = write_pending(pending, bytes, 0600, true); !s) return s;
  Status placed = put_pending_in_place(pending, target);
  if (!placed) ::unlink(pending.c_str());
  return placed;
}

}  // namespace ov
