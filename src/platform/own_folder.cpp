#include "platform/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/durable_write.h"
#include "core/fill_text.h"
#include "core/folder_entries.h"
#include "core/log_file.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/player_texts.h"
#include "platform/data_folder.h"
#include "platform/not_own.h"

namespace ov {

namespace fs = std::filesystem;

namespace {

constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The files the launcher, its engine and its updater keep in the data folder by name. Each is
// written whole under side names too (durable_write.h), which are swept with it.
const char* const kFileNames[] = {
    "settings.json",
    "settings.backup.json",
    "launcher.log",
    "launcher.previous.log",
    "update-state.json",
    "update-result.txt",
    "update-confirmation.txt",
    "update-progress.txt",
    "sessions.json",
    "activity.json",
    "cleanup.json",
    "previous-power-plan.txt",
    "test-channel.json",
    "launcher-update.zip",
    "update-native.sh",
    "update-native.ps1",
    "GameUserSettings.backup.ini",
    "GameUserSettings.restored.ini",
};
// The lock files (folder_lock.h, hand_over.h).
const char* const kLockNames[] = {kFolderLockFileName, ".ombrevale-update.lock"};
// The folders by name, and by the prefix of their names.
const char* const kFolderNames[] = {"runtime", "engine", "quarantine", "cache"};
const char* const kFolderPrefixes[] = {"bridge-", "update-stage-", "before-update-"};

bool is_lock_name(std::string_view name) {
  return std::find(std::begin(kLockNames), std::end(kLockNames), name) != std::end(kLockNames);
}

// Why what `st` describes is not a file of the player's own to use, or nullptr when it is one.
// A lock file must moreover be closed to others (FolderLock uses no other), where the modes are
// the entries' own.
const char* file_fault(AccountRule& accounts, const struct stat& st, int fd, bool lock) {
  if (S_ISLNK(st.st_mode)) return kAsideLink;
  if (!S_ISREG(st.st_mode)) return kAsideNotAFile;
  if (st.st_uid != accounts.player()) return kAsideAnotherOwner;
  if (accounts.others_can_write(st, fd)) return kAsideOthersCanWrite;
  if (lock && (st.st_mode & 077) != 0 && !accounts.owners_are_the_mounts(st, fd))
    return kAsideOthersCanWrite;
  return nullptr;
}

// The refusal for an entry that is not the player's own and could not be set aside.
Error stuck_text(const char* why, const fs::path& shown, int error) {
  const bool another = why == kAsideAnotherOwner || why == kAsideOthersCanWrite;
  Error e =
      fail(not_own_text(another ? NotOwnCause::OthersCanWrite : NotOwnCause::NotPlainFile, shown));
  e.os_error = error;
  return e;
}

// Whether a folder that could not be opened (WhenMissing::Fail) stood there and could not be set
// aside: any failure of the system's but the name being free.
bool aside_failed(int error) {
  return error != 0 && error != ENOENT;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// What an OwnFolder and the folders opened from it share: the data folder (for its log) and
// where it lies.
struct OwnFolder::Shared {
  UniqueFd data;
  fs::path root;
};

OwnFolder::OwnFolder(std::shared_ptr<Shared> shared, UniqueFd fd, fs::path path)
    : shared_(std::move(shared)), fd_(std::move(fd)), path_(std::move(path)) {}

Result<OwnFolder> OwnFolder::data_folder(const fs::path& root) {
  auto accounts = std::make_shared<AccountRule>();
  auto judged = open_judged_data_folder(root, *accounts);
  if (!judged.ok()) return std::move(judged).take_error();
  auto folder = data_folder(root, judged.value());
  if (folder.ok()) folder.value().accounts_ = std::move(accounts);
  return folder;
}

Result<OwnFolder> OwnFolder::data_folder(const fs::path& root, const UniqueFd& judged) {
  UniqueFd usable(::openat(judged.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!usable.valid()) return last_os_failure();
  UniqueFd data(::fcntl(usable.get(), F_DUPFD_CLOEXEC, 0));
  if (!data.valid()) return last_os_failure();
  auto shared = std::make_shared<Shared>();
  shared->data = std::move(data);
  shared->root = root;
  OwnFolder folder(std::move(shared), std::move(usable), root);
  folder.accounts_ = std::make_shared<AccountRule>();
  return folder;
}

void OwnFolder::note(const SetAside& aside) {
  // Once, in the data folder's log. A set-aside of the log itself is told in the fresh log.
  append_log("data.set_aside " + path_text_lossy(shown(aside.name)) + " -> " + aside.aside + ": " +
             aside.why);
}

AsideNote OwnFolder::noter() {
  return [this](const SetAside& aside) { note(aside); };
}

Result<OwnFolder> OwnFolder::folder(const std::string& name, WhenMissing missing) {
  auto opened = open_private_folder(fd(), name, shown(name), *accounts_, missing, noter());
  if (!opened.ok()) return std::move(opened).take_error();
  OwnFolder below(shared_, std::move(opened).value(), shown(name));
  below.accounts_ = accounts_;
  return below;
}

Result<OwnFolder> OwnFolder::bridge_folder(const std::string& name, std::int64_t now_ns) {
  auto opened = open_bridge_folder(fd(), name, shown(name), *accounts_, now_ns, noter());
  if (!opened.ok()) return std::move(opened).take_error();
  OwnFolder below(shared_, std::move(opened).value(), shown(name));
  below.accounts_ = accounts_;
  return below;
}

bool OwnFolder::remove_folder(const std::string& name) {
  return remove_private_folder(fd(), name, *accounts_);
}

Status OwnFolder::clear_file(const std::string& name, bool lock) {
  UniqueFd found(::openat(fd(), name.c_str(), kPathFlags));
  if (!found.valid()) return errno == ENOENT ? Status() : last_os_failure();
  struct stat st {};
  if (::fstat(found.get(), &st) != 0) return last_os_failure();
  const char* why = file_fault(*accounts_, st, found.get(), lock);
  found.reset();
  if (why == nullptr) return {};
  std::string aside;
  if (Status moved = set_aside_entry(fd(), name, set_aside_number(), &aside); !moved.ok()) {
    // Gone meanwhile (another launcher of the player's set it aside first): the name is free.
    if (moved.os_error() == ENOENT) return {};
    return stuck_text(why, shown(name), moved.os_error());
  }
  note(SetAside{name, aside, why});
  return {};
}

int OwnFolder::open_file(const std::string& name) {
  // Looked at without following a link and without opening what it is, judged, and only then
  // opened; the open file is judged again, so what is read is what was checked.
  if (Status cleared = clear_file(name); !cleared.ok())
    return -(cleared.os_error() != 0 ? cleared.os_error() : EPERM);
  struct stat looked {};
  if (::fstatat(fd(), name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  UniqueFd file(::openat(fd(), name.c_str(), kReadFlags));
  if (!file.valid()) return -errno;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return -errno;
  if (!same_file(st, looked) || file_fault(*accounts_, st, file.get(), false) != nullptr)
    return -ENOENT;
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -errno;
  return file.release();
}

LimitedRead OwnFolder::read(const std::string& name, std::uint64_t max_bytes) {
  const int fd = open_file(name);
  if (fd < 0) {
    LimitedRead out;
    out.error = os_error_text(-fd);
    return out;
  }
  const UniqueFd held(fd);
  return read_open_file_limited(fd, max_bytes);
}

bool OwnFolder::has_file(const std::string& name) {
  const int fd = open_file(name);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Status OwnFolder::write_durably(const std::string& name, std::string_view bytes,
                                std::uint64_t previous_limit) {
  const FolderLock held = turn();
  for (const fs::path& side :
       {fs::path(name), pending_file_path(name), side_file_path(name, "previous"),
        side_file_path(name, "previous.pending")}) {
    if (Status cleared = clear_file(side.string()); !cleared.ok()) return cleared;
  }
  return write_file_durably_at(fd(), name, bytes, previous_limit, TargetMode::Private);
}

Status OwnFolder::replace(const std::string& name, std::string_view bytes) {
  const FolderLock held = turn();
  for (const fs::path& side : {fs::path(name), pending_file_path(name)}) {
    if (Status cleared = clear_file(side.string()); !cleared.ok()) return cleared;
  }
  return write_private_file_durably_at(fd(), name, bytes);
}

Status OwnFolder::put_in_place(const std::string& temporary, const std::string& name,
                               std::string_view bytes, mode_t mode) {
  for (const std::string& side : {temporary, name}) {
    if (Status cleared = clear_file(side); !cleared.ok()) return cleared;
  }
  return ov::put_file_in_place(fd(), temporary, name, bytes, mode);
}

bool OwnFolder::move_file(const std::string& from, const std::string& to) {
  if (!has_file(from)) return false;
  if (Status cleared = clear_file(to); !cleared.ok()) return false;
  if (::renameat2(fd(), from.c_str(), fd(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  struct stat st {};
  if (::fstatat(fd(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  return ::renameat(fd(), from.c_str(), fd(), to.c_str()) == 0;
}

Status OwnFolder::remove(const std::string& name) {
  if (Status cleared = clear_file(name); !cleared.ok()) return cleared;
  if (::unlinkat(fd(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return last_os_failure();
}

FolderLock OwnFolder::turn(std::chrono::milliseconds patience) {
  (void)clear_file(kFolderLockFileName, true);
  return FolderLock(fd(), patience);
}

LockFileTry OwnFolder::try_lock(const char* name) {
  (void)clear_file(name, true);
  return try_lock_file(fd(), name);
}

std::vector<std::string> OwnFolder::names() const {
  return entry_names(fd());
}

void OwnFolder::append_log(std::string_view message) {
  const int data = shared_->data.get();
  // Two launchers and their engines append and rotate here: turns are taken, so a rotation never
  // moves aside the other's fresh log over the full one.
  OwnFolder top(shared_, UniqueFd(::fcntl(data, F_DUPFD_CLOEXEC, 0)), shared_->root);
  top.accounts_ = accounts_;
  if (!top.fd_.valid()) return;
  const FolderLock held = top.turn();
  if (!top.clear_file(kLauncherLogName).ok()) return;
  struct stat st {};
  if (::fstatat(data, kLauncherLogName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      static_cast<std::uint64_t>(st.st_size) > kLauncherLogRotateAbove &&
      top.clear_file(kPreviousLauncherLogName).ok()) {
    // On failure the line still goes to the large file.
    (void)::renameat(data, kLauncherLogName, data, kPreviousLauncherLogName);
  }
  // Without blocking: nothing at the name may hold the caller (often the window's thread).
  UniqueFd log(::openat(
      data, kLauncherLogName,
      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  if (!log.valid()) return;
  if (::fstat(log.get(), &st) != 0 || file_fault(*accounts_, st, log.get(), false) != nullptr)
    return;
  // The log may name a sign-in in progress: no one else reads it, also one kept from before.
  if ((st.st_mode & 077) != 0 && !accounts_->owners_are_the_mounts(st, log.get()))
    (void)::fchmod(log.get(), 0600);
  const std::string line = log_line_text(message);
  (void)write_all(log.get(), line.data(), line.size());
}

std::optional<StuckEntry> OwnFolder::sweep() {
  const FolderLock held = turn();
  std::optional<StuckEntry> stuck;
  // Only an entry that could not be set aside stops the start; one that cannot even be looked
  // at is never used either (every use looks first).
  auto told = [&](const std::string& name, const Status& cleared) {
    if (!cleared.ok() && !stuck && is_not_own_text(cleared.error()))
      stuck = StuckEntry{shown(name), cleared.os_error()};
  };
  for (const auto& name : data_folder_names()) {
    if (std::find(std::begin(kFolderNames), std::end(kFolderNames), name) !=
        std::end(kFolderNames)) {
      auto opened = folder(name, WhenMissing::Fail);
      if (!opened.ok() && aside_failed(opened.os_error()) && !stuck)
        stuck = StuckEntry{shown(name), opened.os_error()};
      continue;
    }
    told(name, clear_file(name, is_lock_name(name)));
  }
  for (const auto& name : names()) {
    if (name.find(".set-aside-") != std::string::npos) continue;
    for (const auto& prefix : data_folder_prefixes()) {
      if (!name.starts_with(prefix)) continue;
      auto opened = folder(name, WhenMissing::Fail);
      if (!opened.ok() && aside_failed(opened.os_error()) && !stuck)
        stuck = StuckEntry{shown(name), opened.os_error()};
    }
  }
  // The log kept from before is the player's alone from now on, as is its earlier part.
  for (const char* log : {kLauncherLogName, kPreviousLauncherLogName}) {
    const int fd = open_file(log);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 &&
        !accounts_->owners_are_the_mounts(st, fd))
      (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  return stuck;
}

const std::vector<std::string>& data_folder_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const char* name : kLockNames) out.emplace_back(name);
    for (const char* name : kFileNames) {
      out.emplace_back(name);
      for (const fs::path& side : {pending_file_path(name), side_file_path(name, "previous"),
                                   side_file_path(name, "previous.pending")})
        out.push_back(side.string());
    }
    for (const char* name : kFolderNames) out.emplace_back(name);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return names;
}

const std::vector<std::string>& data_folder_prefixes() {
  static const std::vector<std::string> prefixes(std::begin(kFolderPrefixes),
                                                 std::end(kFolderPrefixes));
  return prefixes;
}

namespace {

std::string stuck_refusal(const fs::path& root, const StuckEntry& stuck, std::string_view mounted,
                          std::string_view other) {
  const std::string at = path_text_lossy(stuck.at);
  const std::string folder = path_text_lossy(root);
  if (stuck.error == EBUSY) {
    return fill_text(mounted, {{"folder", folder}, {"path", at}, {"command", shell_word(at)}});
  }
  return fill_text(other,
                   {{"folder", folder}, {"path", at}, {"reason", os_error_text(stuck.error)}});
}

}  // namespace

std::string stuck_entry_refusal(const fs::path& root, const StuckEntry& stuck) {
  return stuck_refusal(root, stuck, texts::kStartupEntryMounted, texts::kStartupEntryStuck);
}

std::string stuck_entry_refusal_in_vietnamese(const fs::path& root, const StuckEntry& stuck) {
  return stuck_refusal(root, stuck, texts::kStartupEntryMountedVi, texts::kStartupEntryStuckVi);
}

fs::path data_folder_entry(const fs::path& root, const fs::path& relative) {
  return root / relative;
}

void append_data_log(const fs::path& root, std::string_view message) {
  auto data = OwnFolder::data_folder(root);
  if (data.ok()) data.value().append_log(message);
}

LimitedRead read_own_file(const fs::path& root, const fs::path& file, std::uint64_t max_bytes) {
  const fs::path folder = file.parent_path();
  const std::string name = file.filename().string();
  std::error_code ec;
  const bool in_data = !folder.empty() && fs::equivalent(folder, root, ec);
  const bool below_data = !in_data && !folder.empty() && !folder.parent_path().empty() &&
                          fs::equivalent(folder.parent_path(), root, ec);
  if (!in_data && !below_data) return read_file_limited(file, max_bytes);
  auto data = OwnFolder::data_folder(root);
  if (!data.ok()) {
    LimitedRead refused;
    refused.error = data.error();
    return refused;
  }
  if (in_data) return data.value().read(name, max_bytes);
  auto below = data.value().folder(folder.filename().string(), WhenMissing::Fail);
  if (!below.ok()) {
    LimitedRead refused;
    refused.error = below.error();
    return refused;
  }
  return below.value().read(name, max_bytes);
}

}  // namespace ov
