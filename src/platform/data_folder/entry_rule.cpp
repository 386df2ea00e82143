// The one judgement of an entry, and the one way what fails it is set aside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "core/file_io.h"
#include "core/open_flags.h"
#include "core/os_error.h"
#include "platform/data_folder/parts.h"

namespace ov {

namespace {

// Whether the player may open what `st` describes to read it: asked of the system for the
// descriptor (its ACL and the player's groups count), else told by the modes for others.
bool player_can_read(const struct stat& st, int fd) {
  if (fd >= 0) {
    if (::faccessat(fd, "", R_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
  }
  return (st.st_mode & S_IROTH) != 0;
}

}  // namespace

std::optional<AsideWhy> entry_fault(AccountRule& accounts, const struct stat& st, int fd,
                                    EntryKind kind) {
  const uid_t player = accounts.player();
  const bool roots = st.st_uid == 0 && player != 0;
  if (S_ISLNK(st.st_mode)) {
    // A link's own modes say nothing; in a tree it is the player's when the player made it.
    if (kind != EntryKind::Tree) return AsideWhy::Link;
    if (st.st_uid == player) return std::nullopt;
    return roots ? AsideWhy::RootOwns : AsideWhy::AnotherOwner;
  }
  const bool file =
      kind == EntryKind::File || kind == EntryKind::ReadFile || kind == EntryKind::LockFile;
  switch (kind) {
    case EntryKind::File:
    case EntryKind::ReadFile:
    case EntryKind::LockFile:
      if (!S_ISREG(st.st_mode)) return AsideWhy::NotAFile;
      break;
    case EntryKind::Folder:
    case EntryKind::ClosedFolder:
      if (!S_ISDIR(st.st_mode)) return AsideWhy::NotAFolder;
      break;
    case EntryKind::Tree:
      break;
  }
  if (st.st_uid != player && !roots) return AsideWhy::AnotherOwner;
  if (accounts.others_can_write(st, fd)) return AsideWhy::OthersCanWrite;
  // Another name of the file, wherever it stands, leads to the same bytes: what is written here
  // would reach it, and it may be anything of the player's (a key, ~/.bashrc) put here by another
  // account where the kernel lets any account link any file (fs.protected_hardlinks = 0). In a
  // tree being removed, removing one of its names harms nothing.
  if (file && st.st_nlink > 1) return AsideWhy::MoreThanOneLink;
  if (roots) {
    // Root is trusted as it is on the way to the data folder: its file holds the player's data,
    // read as theirs and replaced whole by their own copy, never written through. What else of
    // root's stands here cannot be used: a folder the player cannot write into, a lock file.
    if (kind == EntryKind::ReadFile && player_can_read(st, fd)) return std::nullopt;
    return S_ISDIR(st.st_mode) ? AsideWhy::RootOwnsFolder : AsideWhy::RootOwns;
  }
  // A lock file no other account can even open, so none can hold the turn; a bridge folder no
  // other account can even look into. On a drive whose modes are the mount's, the owner tells.
  const bool closed = kind == EntryKind::LockFile || kind == EntryKind::ClosedFolder;
  if (closed && (st.st_mode & 077) != 0 && !accounts.owners_are_the_mounts(st, fd))
    return AsideWhy::OthersCanWrite;
  return std::nullopt;
}

LockFileJudge lock_file_judge(AccountRule& accounts) {
  return [&accounts](int fd, const struct stat& st) {
    return !entry_fault(accounts, st, fd, EntryKind::LockFile);
  };
}

LockFileTry try_lock_outside(const std::filesystem::path& folder, const char* name) {
  const UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), kReadFolderFlags));
  if (!dir.valid()) return {};
  AccountRule accounts;
  return try_lock_file(dir.get(), name, lock_file_judge(accounts));
}

std::optional<PlayersThing> players_thing(Keeps keeps, std::string_view name) {
  switch (keeps) {
    case Keeps::Nothing:
      return std::nullopt;
    case Keeps::TopLevel: {
      constexpr std::pair<DataFile, PlayersThing> files[] = {
          {DataFile::Settings, PlayersThing::Settings},
          {DataFile::SettingsBackup, PlayersThing::SettingsBackup},
          {DataFile::Log, PlayersThing::Log},
          {DataFile::PreviousLog, PlayersThing::PreviousLog},
          {DataFile::Sessions, PlayersThing::Sessions},
          {DataFile::Activity, PlayersThing::Activity},
          {DataFile::CleanupList, PlayersThing::CleanupList},
      };
      for (const auto& [file, thing] : files) {
        if (name == name_of(file)) return thing;
      }
      if (name == name_of(DataSubfolder::Engine)) return PlayersThing::EngineFolder;
      if (name == name_of(DataSubfolder::Quarantine)) return PlayersThing::Quarantine;
      return std::nullopt;
    }
    case Keeps::SignIn:
      if (name == kSignInFileName) return PlayersThing::SignIn;
      return std::nullopt;
    case Keeps::Everything:
      return PlayersThing::QuarantinedFile;
  }
  return std::nullopt;
}

Keeps keeps_in(Keeps keeps, std::string_view name) {
  if (keeps == Keeps::Everything) return Keeps::Everything;
  if (keeps != Keeps::TopLevel) return Keeps::Nothing;
  if (name == name_of(DataSubfolder::Engine)) return Keeps::SignIn;
  if (name == name_of(DataSubfolder::Quarantine)) return Keeps::Everything;
  return Keeps::Nothing;
}

Status set_aside_entry(int dirfd, const std::string& name, std::int64_t n, std::string* aside) {
  for (std::uint64_t at = n > 0 ? static_cast<std::uint64_t>(n) : 0;; ++at) {
    std::string candidate = name + ".set-aside-" + std::to_string(at);
    const int err = rename_never_replacing(dirfd, name, dirfd, candidate);
    if (err == 0) {
      if (aside != nullptr) *aside = std::move(candidate);
      return {};
    }
    if (err != EEXIST) return os_failure(err);
  }
}

std::int64_t set_aside_number() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace ov
