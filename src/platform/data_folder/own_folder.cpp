// A folder of the data folder's own, held open as it was judged, and what is done in it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/durable_write.h"
#include "core/folder_entries.h"
#include "core/open_flags.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "platform/data_folder/parts.h"
#include "platform/not_own.h"

namespace ov {

namespace fs = std::filesystem;

namespace {

// Opened to read without following a link, without waiting on a FIFO or taking a terminal.
constexpr int kReadFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The refusal for an entry that is not the player's own and could not be set aside.
Error stuck_text(AsideWhy why, const fs::path& shown, int error) {
  const bool another = why == AsideWhy::AnotherOwner || why == AsideWhy::OthersCanWrite;
  Error e =
      fail(not_own_text(another ? NotOwnCause::OthersCanWrite : NotOwnCause::NotPlainFile, shown));
  e.os_error = error;
  return e;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

OwnFolder::OwnFolder(std::unique_ptr<Held> held) : held_(std::move(held)) {}
OwnFolder::OwnFolder(OwnFolder&&) noexcept = default;
OwnFolder& OwnFolder::operator=(OwnFolder&&) noexcept = default;
OwnFolder::~OwnFolder() = default;

OwnFolder DataFolderParts::own(std::shared_ptr<DataFolder::Shared> shared, UniqueFd fd,
                               fs::path path, Keeps keeps) {
  return OwnFolder(std::make_unique<OwnFolder::Held>(
      OwnFolder::Held{std::move(shared), std::move(fd), std::move(path), keeps}));
}

int OwnFolder::fd() const {
  return held_->fd.get();
}

UniqueFd OwnFolder::take_fd() && {
  return std::move(held_->fd);
}

std::string OwnFolder::shown() const {
  return path_text_lossy(held_->path);
}

std::string OwnFolder::shown(std::string_view name) const {
  return path_text_lossy(held_->path / name);
}

std::string OwnFolder::told() const {
  return held_->path.string();
}

std::string OwnFolder::told(std::string_view name) const {
  return (held_->path / name).string();
}

Status clear_entry(const OwnFolder::Held& at, const std::string& name, EntryKind kind) {
  UniqueFd found(::openat(at.fd.get(), name.c_str(), kLookFlags));
  if (!found.valid()) return errno == ENOENT ? Status() : last_os_failure();
  struct stat st {};
  if (::fstat(found.get(), &st) != 0) return last_os_failure();
  const auto why = entry_fault(*at.shared->accounts, st, found.get(), kind);
  found.reset();
  if (!why) return {};
  std::string aside;
  if (Status moved = set_aside_entry(at.fd.get(), name, set_aside_number(), &aside); !moved.ok()) {
    // Gone meanwhile (another launcher of the player's set it aside first): the name is free.
    if (moved.os_error() == ENOENT) return {};
    return stuck_text(*why, at.path / name, moved.os_error());
  }
  at.shared->note(SetAside{name, aside, *why}, at);
  return {};
}

Result<UniqueFd> make_own_folder(const OwnFolder::Held& at, const std::string& name,
                                 EntryKind kind) {
  if (::mkdirat(at.fd.get(), name.c_str(), 0700) != 0) return last_os_failure();
  UniqueFd made(::openat(at.fd.get(), name.c_str(), kFolderFlags));
  if (!made.valid()) return last_os_failure();
  // The mode asked for, whatever the umask says.
  (void)::fchmod(made.get(), 0700);
  struct stat st {};
  if (::fstat(made.get(), &st) != 0) return last_os_failure();
  if (entry_fault(*at.shared->accounts, st, made.get(), kind)) {
    ::unlinkat(at.fd.get(), name.c_str(), AT_REMOVEDIR);
    return fail(not_own_text(NotOwnCause::NotPlainFolder, at.path / name));
  }
  return made;
}

Result<OwnFolder> OwnFolder::folder(const std::string& name, WhenMissing missing) const {
  // A few rounds at most: another launcher of the player's on the same data folder may make the
  // folder in the moment between a look and a make.
  for (int round = 0;; ++round) {
    // Looked at without following a link and without opening what it leads to, and opened from
    // what was judged.
    UniqueFd found(::openat(fd(), name.c_str(), kLookFlags));
    if (found.valid()) {
      struct stat st {};
      if (::fstat(found.get(), &st) != 0) return last_os_failure();
      if (!entry_fault(*held_->shared->accounts, st, found.get(), EntryKind::Folder)) {
        UniqueFd usable(::openat(found.get(), ".", kReadFolderFlags));
        if (!usable.valid()) return last_os_failure();
        return DataFolderParts::own(held_->shared, std::move(usable), held_->path / name,
                                    keeps_in(held_->keeps, name));
      }
      found.reset();
      // A set-aside the system refuses says the system's reason (EBUSY for a mount point).
      if (Status cleared = clear_entry(*held_, name, EntryKind::Folder); !cleared.ok())
        return cleared.os_error() != 0 ? os_failure(cleared.os_error())
                                       : std::move(cleared).take_error();
    } else if (errno != ENOENT) {
      return last_os_failure();
    }
    if (missing == WhenMissing::Fail) return os_failure(ENOENT);
    auto made = make_own_folder(*held_, name, EntryKind::Folder);
    if (made.ok())
      return DataFolderParts::own(held_->shared, std::move(made).value(), held_->path / name,
                                  keeps_in(held_->keeps, name));
    if (made.os_error() != EEXIST || round == 2) return std::move(made).take_error();
  }
}

std::optional<OwnFolder> OwnFolder::find_folder(const std::string& name) const {
  UniqueFd found(::openat(fd(), name.c_str(), kFolderFlags));
  struct stat st {};
  if (!found.valid() || ::fstat(found.get(), &st) != 0 ||
      entry_fault(*held_->shared->accounts, st, found.get(), EntryKind::Folder))
    return std::nullopt;
  return DataFolderParts::own(held_->shared, std::move(found), held_->path / name,
                              keeps_in(held_->keeps, name));
}

bool OwnFolder::remove_folder(const std::string& name) const {
  auto found = find_folder(name);
  return found && empty_own_tree(found->fd(), *held_->shared->accounts) &&
         ::unlinkat(fd(), name.c_str(), AT_REMOVEDIR) == 0;
}

namespace {

// The regular file `name` in the folder `at`, usable as `kind` (File or ReadFile), open to read
// (blocking reads, close-on-exec), or -errno. What read does not take is set aside first and is
// then as no file, as is a file read takes that `kind` does not.
int open_judged(const OwnFolder::Held& at, const std::string& name, EntryKind kind) {
  // Looked at without following a link and without opening what it is, judged, and only then
  // opened; the open file is judged again, so what is read is what was checked.
  if (Status cleared = clear_entry(at, name, EntryKind::ReadFile); !cleared.ok())
    return -(cleared.os_error() != 0 ? cleared.os_error() : EPERM);
  struct stat looked {};
  if (::fstatat(at.fd.get(), name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  UniqueFd file(::openat(at.fd.get(), name.c_str(), kReadFileFlags));
  if (!file.valid()) return -errno;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return -errno;
  if (!same_file(st, looked) || entry_fault(*at.shared->accounts, st, file.get(), kind))
    return -ENOENT;
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -errno;
  return file.release();
}

}  // namespace

int OwnFolder::open_file(const std::string& name) const {
  return open_judged(*held_, name, EntryKind::File);
}

LimitedRead OwnFolder::read(const std::string& name, std::uint64_t max_bytes) const {
  const UniqueFd file(open_judged(*held_, name, EntryKind::ReadFile));
  if (!file.valid()) {
    LimitedRead out;
    out.error = os_error_text(-file.get());
    return out;
  }
  return read_open_file_limited(file.get(), max_bytes);
}

bool OwnFolder::has_file(const std::string& name) const {
  return UniqueFd(open_judged(*held_, name, EntryKind::ReadFile)).valid();
}

Status adopt_roots_file(const OwnFolder::Held& at, const std::string& name,
                        std::uint64_t max_bytes) {
  UniqueFd file(::openat(at.fd.get(), name.c_str(), kReadFileFlags));
  if (!file.valid()) return errno == ENOENT ? Status() : last_os_failure();
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return last_os_failure();
  AccountRule& accounts = *at.shared->accounts;
  // Only a file read takes and a write through it may not: root's.
  if (entry_fault(accounts, st, file.get(), EntryKind::ReadFile) ||
      !entry_fault(accounts, st, file.get(), EntryKind::File))
    return {};
  const LimitedRead read = read_open_file_limited(file.get(), max_bytes);
  if (!read.ok) return read.too_large ? os_failure(EFBIG) : fail(read.error);
  // The copy is made under the file's pending side name, then takes the file's place, unless the
  // name meanwhile names something else.
  const std::string part = pending_file_path(name).string();
  if (Status cleared = clear_entry(at, part, EntryKind::ReadFile); !cleared.ok()) return cleared;
  auto made = create_file_replacing(at.fd.get(), part, 0600);
  if (!made.ok()) return std::move(made).take_error();
  const UniqueFd copy(made.value());
  Status copied = write_all(copy.get(), read.bytes.data(), read.bytes.size());
  struct stat named {};
  if (copied.ok() && ::fsync(copy.get()) != 0) copied = last_os_failure();
  if (copied.ok() && (::fstatat(at.fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                      !same_file(named, st)))
    copied = os_failure(ESTALE);
  if (copied.ok() && ::renameat(at.fd.get(), part.c_str(), at.fd.get(), name.c_str()) != 0)
    copied = last_os_failure();
  if (!copied.ok()) remove_own_file(at.fd.get(), part, copy.get());
  return copied;
}

Status OwnFolder::write_durably(const std::string& name, std::string_view bytes,
                                std::uint64_t previous_limit) const {
  const FolderLock held = turn();
  for (const fs::path& side :
       {fs::path(name), pending_file_path(name), side_file_path(name, "previous"),
        side_file_path(name, "previous.pending")}) {
    if (Status cleared = clear_entry(*held_, side.string(), EntryKind::ReadFile); !cleared.ok())
      return cleared;
  }
  return write_file_durably_at(fd(), name, bytes, previous_limit, TargetMode::Private);
}

Status OwnFolder::replace(const std::string& name, std::string_view bytes) const {
  const FolderLock held = turn();
  for (const fs::path& side : {fs::path(name), pending_file_path(name)}) {
    if (Status cleared = clear_entry(*held_, side.string(), EntryKind::ReadFile); !cleared.ok())
      return cleared;
  }
  return write_private_file_durably_at(fd(), name, bytes);
}

Status OwnFolder::put_in_place(const std::string& temporary, const std::string& name,
                               std::string_view bytes, mode_t mode) const {
  for (const std::string& side : {temporary, name}) {
    if (Status cleared = clear_entry(*held_, side, EntryKind::ReadFile); !cleared.ok())
      return cleared;
  }
  return ov::put_file_in_place(fd(), temporary, name, bytes, mode);
}

Status OwnFolder::make_empty(const std::string& name) const {
  if (Status cleared = clear_entry(*held_, name, EntryKind::ReadFile); !cleared.ok())
    return cleared;
  auto made = create_file_replacing(fd(), name, 0600);
  if (!made.ok()) return std::move(made).take_error();
  ::close(made.value());
  return {};
}

bool OwnFolder::move_file(const std::string& from, const std::string& to) const {
  if (!has_file(from) || !clear_entry(*held_, to, EntryKind::ReadFile).ok()) return false;
  return rename_never_replacing(fd(), from, fd(), to) == 0;
}

Status OwnFolder::remove(const std::string& name) const {
  if (Status cleared = clear_entry(*held_, name, EntryKind::ReadFile); !cleared.ok())
    return cleared;
  if (::unlinkat(fd(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return last_os_failure();
}

FolderLock folder_turn(const OwnFolder::Held& at, std::chrono::milliseconds patience) {
  (void)clear_entry(at, kFolderLockFileName, EntryKind::LockFile);
  return FolderLock(at.fd.get(), patience, lock_file_judge(*at.shared->accounts));
}

FolderLock OwnFolder::turn(std::chrono::milliseconds patience) const {
  return folder_turn(*held_, patience);
}

LockFileTry OwnFolder::try_lock(const std::string& name) const {
  (void)clear_entry(*held_, name, EntryKind::LockFile);
  return try_lock_file(fd(), name.c_str(), lock_file_judge(*held_->shared->accounts));
}

std::vector<std::string> OwnFolder::names() const {
  return entry_names(fd());
}

}  // namespace ov
