// The data folder: its names, its files and folders by name, the start's sweep, and the ways it
// is opened once per start.
#include "platform/data_folder/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "core/ascii.h"
#include "core/durable_write.h"
#include "core/log_file.h"
#include "core/open_flags.h"
#include "core/os_error.h"
#include "core/player_texts.h"
#include "platform/data_folder/parts.h"
#include "platform/not_own.h"

namespace ov {

namespace fs = std::filesystem;

namespace {

std::string name_text(DataFile file) {
  return std::string(name_of(file));
}

// Every value of a name type, in order: the values count up from 0, and the first that has no
// name is past the last.
template <class Name, class Each>
void for_each_name(Each each) {
  for (int value = 0;; ++value) {
    const std::string_view name = name_of(static_cast<Name>(value));
    if (name.empty()) return;
    each(std::string(name));
  }
}

// Whether `name` is the prefix followed by the updater's stamp, yyyyMMdd-HHmmss.
bool has_stamp_after(std::string_view name, DataPrefix prefix) {
  const std::string_view lead = name_of(prefix);
  if (!name.starts_with(lead)) return false;
  const std::string_view stamp = name.substr(lead.size());
  if (stamp.size() != 15 || stamp[8] != '-') return false;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return false;
  }
  return true;
}

bool is_stamped(std::string_view name) {
  return has_stamp_after(name, DataPrefix::UpdateStage) ||
         has_stamp_after(name, DataPrefix::BeforeUpdate);
}

// A data folder or a folder judged as one, from the descriptor its walk ended at.
Result<std::pair<UniqueFd, std::shared_ptr<DataFolder::Shared>>> held_parts(const UniqueFd& judged,
                                                                            const fs::path& root,
                                                                            bool with_log) {
  UniqueFd usable(::openat(judged.get(), ".", kReadFolderFlags));
  if (!usable.valid()) return last_os_failure();
  auto shared = std::make_shared<DataFolder::Shared>();
  shared->root = root;
  shared->accounts = std::make_shared<AccountRule>();
  if (with_log) {
    shared->data.reset(::fcntl(usable.get(), F_DUPFD_CLOEXEC, 0));
    if (!shared->data.valid()) return last_os_failure();
  }
  return std::make_pair(std::move(usable), std::move(shared));
}

// The folder judged at `path` as the data folder is: what a refusal says when it is not.
Result<UniqueFd> judged_as_data_folder(const fs::path& path, AccountRule& accounts,
                                       bool make_missing) {
  WalkStop stop;
  auto folder = walk_to_data_folder(path, accounts, make_missing, stop);
  if (folder.ok() || stop.at.empty() || stop.no_entry) return folder;
  return fail(not_own_text(stop));
}

}  // namespace

Result<DataFolder> DataFolderParts::data_folder(const UniqueFd& judged, const fs::path& root) {
  auto parts = held_parts(judged, root, true);
  if (!parts.ok()) return std::move(parts).take_error();
  auto& [fd, shared] = parts.value();
  return DataFolder(
      std::make_shared<const OwnFolder>(own(shared, std::move(fd), root, Keeps::TopLevel)));
}

Result<OwnFolder> DataFolderParts::standalone(const UniqueFd& judged, const fs::path& path) {
  auto parts = held_parts(judged, path, false);
  if (!parts.ok()) return std::move(parts).take_error();
  auto& [fd, shared] = parts.value();
  return own(shared, std::move(fd), path);
}

int DataFolder::open_file(DataFile file) const {
  return top().open_file(name_text(file));
}

LimitedRead DataFolder::read(DataFile file, std::uint64_t max_bytes) const {
  return top().read(name_text(file), max_bytes);
}

bool DataFolder::has_file(DataFile file) const {
  return top().has_file(name_text(file));
}

bool DataFolder::stands(DataFile file) const {
  struct stat st {};
  return ::fstatat(top().fd(), name_text(file).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Status DataFolder::write_durably(DataFile file, std::string_view bytes,
                                 std::uint64_t previous_limit) const {
  return top().write_durably(name_text(file), bytes, previous_limit);
}

Status DataFolder::replace(DataFile file, std::string_view bytes) const {
  return top().replace(name_text(file), bytes);
}

bool DataFolder::move_file(DataFile from, DataFile to) const {
  return top().move_file(name_text(from), name_text(to));
}

Status DataFolder::remove(DataFile file) const {
  return top().remove(name_text(file));
}

int DataFolder::open_pending(DataFile file) const {
  return top().open_file(pending_file_path(name_text(file)).string());
}

Status DataFolder::remove_pending(DataFile file) const {
  return top().remove(pending_file_path(name_text(file)).string());
}

void DataFolder::keep_aside(DataFile file, std::string_view why) const {
  static std::atomic<unsigned> counter{0};
  const fs::path name(name_of(file));
  const std::string stamp = std::to_string(set_aside_number());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = name.stem().string() + "." + std::string(why) + "-" + stamp + "-" +
                              std::to_string(counter++) + name.extension().string();
    if (top().move_file(name.string(), aside) || !top().has_file(name.string())) return;
  }
}

FolderLock DataFolder::turn(std::chrono::milliseconds patience) const {
  return top().turn(patience);
}

LockFileTry DataFolder::try_lock(DataLock lock) const {
  return top().try_lock(std::string(name_of(lock)));
}

void DataFolder::append_log(std::string_view message) const {
  DataFolderParts::shared(*this).append_log(message);
}

Result<OwnFolder> DataFolder::folder(DataSubfolder folder, WhenMissing missing) const {
  return top().folder(std::string(name_of(folder)), missing);
}

std::vector<std::string> DataFolder::stamped(DataPrefix prefix) const {
  std::vector<std::string> found;
  for (auto& name : top().names()) {
    if (has_stamp_after(name, prefix)) found.push_back(std::move(name));
  }
  return found;
}

Result<OwnFolder> DataFolder::stamped_folder(const std::string& name) const {
  if (!is_stamped(name)) return os_failure(ENOENT);
  return top().folder(name, WhenMissing::Fail);
}

bool DataFolder::remove_stamped(const std::string& name) const {
  return is_stamped(name) && top().remove_folder(name);
}

std::optional<std::uint64_t> DataFolder::stamped_own_throughout_bytes(
    const std::string& name) const {
  auto folder = stamped_folder(name);
  if (!folder.ok()) return std::nullopt;
  return own_tree_bytes(folder.value().fd(), accounts());
}

Result<DataFolder::Room> DataFolder::room() const {
  struct statvfs fs {};
  struct stat st {};
  if (::fstatvfs(top().fd(), &fs) != 0 || ::fstat(top().fd(), &st) != 0) return last_os_failure();
  return Room{static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize,
              static_cast<std::uint64_t>(st.st_dev)};
}

std::string DataFolder::shown() const {
  return top().shown();
}

std::string DataFolder::shown(DataFile file) const {
  return top().shown(name_of(file));
}

std::string DataFolder::shown(DataSubfolder folder) const {
  return top().shown(name_of(folder));
}

std::string DataFolder::told() const {
  return top().told();
}

std::string DataFolder::told(DataFile file) const {
  return top().told(name_of(file));
}

bool DataFolder::is_at(const fs::path& folder) const {
  struct stat named {};
  struct stat held {};
  return ::stat(folder.c_str(), &named) == 0 && ::fstat(top().fd(), &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

AccountRule& DataFolder::accounts() const {
  return *DataFolderParts::shared(*this).accounts;
}

std::vector<SetAsideNote> DataFolder::set_aside_notes() const {
  DataFolder::Shared& shared = DataFolderParts::shared(*this);
  // What a failed write of the record left is tried again.
  shared.save_notes();
  const std::lock_guard<std::mutex> turn(shared.notes_turn);
  return shared.notes;
}

void DataFolder::let_go_set_aside_notes(std::uint64_t up_to) const {
  DataFolder::Shared& shared = DataFolderParts::shared(*this);
  {
    const std::lock_guard<std::mutex> turn(shared.notes_turn);
    std::erase_if(shared.notes, [&](const SetAsideNote& note) {
      if (note.id > up_to) return false;
      if (shared.keeps_record) shared.forgotten.push_back(note.aside);
      return true;
    });
  }
  shared.save_notes();
}

std::optional<DataFolder> DataFolderParts::again(std::shared_ptr<DataFolder::Shared> shared) {
  UniqueFd fd(::fcntl(shared->data.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  fs::path root = shared->root;
  return DataFolder(std::make_shared<const OwnFolder>(
      own(std::move(shared), std::move(fd), std::move(root), Keeps::TopLevel)));
}

std::optional<StartRefusal> sweep(const DataFolder& data) {
  const OwnFolder& top = DataFolderParts::top(data);
  const OwnFolder::Held& at = DataFolderParts::held(top);
  // The lock file the turn is taken on is this start's own making when no file of the player's
  // stood at its name before: a refusal takes it back, so a folder refused keeps nothing of it.
  // (A file is known by its device and inode; none stands where both are 0.)
  struct LockFileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool stands() const { return dev != 0 || ino != 0; }
    bool same(const LockFileId& other) const { return dev == other.dev && ino == other.ino; }
  };
  const auto lock_file = [&] {
    struct stat st {};
    if (::fstatat(top.fd(), kFolderLockFileName, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return LockFileId{};
    return LockFileId{st.st_dev, st.st_ino};
  };
  const LockFileId stood = lock_file();
  const FolderLock held = top.turn();
  const LockFileId taken = held.held() ? lock_file() : LockFileId{};
  // Only an entry that could not be set aside stops the start; one that cannot even be looked
  // at is never used either (every use looks first).
  std::optional<StartRefusal> stuck;
  auto stuck_at = [&](const std::string& name, int error) {
    if (stuck) return;
    const fs::path shown = at.path / name;
    stuck = stuck_entry_refusal(at.path, shown, error);
  };
  auto clear = [&](const std::string& name, EntryKind kind) {
    if (Status cleared = clear_entry(at, name, kind);
        !cleared.ok() && is_not_own_text(cleared.error()))
      stuck_at(name, cleared.os_error());
  };
  // A folder that could not be opened stood there and could not be set aside unless the name
  // was simply free.
  auto clear_folder = [&](const std::string& name) {
    auto opened = top.folder(name, WhenMissing::Fail);
    if (!opened.ok() && opened.os_error() != 0 && opened.os_error() != ENOENT)
      stuck_at(name, opened.os_error());
  };
  for_each_name<DataFile>([&](const std::string& name) {
    for (const fs::path& side :
         {fs::path(name), pending_file_path(name), side_file_path(name, "previous"),
          side_file_path(name, "previous.pending")})
      clear(side.string(), EntryKind::ReadFile);
  });
  for_each_name<DataLock>([&](const std::string& name) { clear(name, EntryKind::LockFile); });
  for_each_name<DataSubfolder>(clear_folder);
  for (const auto& name : top.names()) {
    if (name.find(".set-aside-") != std::string::npos) continue;
    for_each_name<DataPrefix>([&](const std::string& prefix) {
      if (name.starts_with(prefix)) clear_folder(name);
    });
  }
  // The sign-in in the engine's folder, which the engine alone reads: what of it cannot be read
  // as the player's is told now, when the player is there to learn it.
  if (auto engine = top.find_folder(std::string(name_of(DataSubfolder::Engine)))) {
    const OwnFolder::Held& in = DataFolderParts::held(*engine);
    for (const fs::path& side :
         {fs::path(kSignInFileName), pending_file_path(std::string(kSignInFileName))})
      (void)clear_entry(in, side.string(), EntryKind::ReadFile);
  }
  // The log kept from before is the player's alone from now on, as is its earlier part: one of
  // root's becomes the player's own copy, and one of the player's left open to others is closed
  // (re-moded only when it is the player's own, never through root's file or another name).
  for (const DataFile log : {DataFile::Log, DataFile::PreviousLog}) {
    (void)adopt_roots_file(at, name_text(log), kAdoptedLogLimit);
    const UniqueFd fd(data.open_file(log));
    struct stat st {};
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && (st.st_mode & 077) != 0 &&
        !data.accounts().owners_are_the_mounts(st, fd.get()))
      (void)::fchmod(fd.get(), 0600);
  }
  // Removed while the turn is held; a launcher waiting for it meanwhile takes its turn on the
  // file at the name instead (FolderLock).
  if (stuck && taken.stands() && !taken.same(stood) && lock_file().same(taken))
    (void)::unlinkat(top.fd(), kFolderLockFileName, 0);
  return stuck;
}

std::variant<DataFolder, StartRefusal> open_launcher_data_folder(
    const EnvLookup& env, bool test_channel, const std::optional<fs::path>& app_data) {
  std::optional<fs::path> override_root;
  std::optional<std::string> relative;
  // An empty value names nothing, as an unset one.
  if (auto value = env("OMBREVALE_DATA_DIR"); value && !value->empty()) {
    fs::path candidate(*value);
    if (candidate.is_absolute()) {
      override_root = candidate;
    } else {
      relative = *value;
    }
  }
  // Required even when the override names the root.
  if (!app_data)
    return start_refusal(texts::kStartupAppDataMissing, texts::kStartupAppDataMissingVi);
  // The player's own choice is never passed over for another folder.
  if (relative) return relative_data_dir_refusal(*relative, home_folder(env));
  const fs::path root =
      override_root ? *override_root
                    : *app_data / (test_channel ? "OmbrevaleNative-TEST" : "OmbrevaleNative");
  if (auto unmounted = unmounted_drive_refusal(root, "/etc/fstab")) return std::move(*unmounted);
  AccountRule accounts;
  WalkStop stop;
  auto judged = walk_to_data_folder(root, accounts, true, stop);
  if (!judged.ok())
    return data_folder_refusal(root, stop, judged.os_error(),
                               launch_records_folder(*app_data, test_channel));
  auto data = DataFolderParts::data_folder(judged.value(), root);
  if (!data.ok()) return data_folder_refusal(root, {}, data.os_error());
  if (auto stuck = sweep(data.value())) return std::move(*stuck);
  keep_notes_in_folder(data.value());
  return std::move(data).value();
}

Result<ToldFolders> open_told_folders(std::string_view told_root, std::string_view told_bridge) {
  const fs::path bridge(told_bridge);
  const fs::path root = told_root.empty() ? bridge.parent_path() : fs::path(told_root);
  AccountRule accounts;
  auto judged = judged_as_data_folder(root, accounts, false);
  if (!judged.ok()) return std::move(judged).take_error();
  auto data = DataFolderParts::data_folder(judged.value(), root);
  if (!data.ok()) return std::move(data).take_error();
  // The bridge folder the launcher made in this very data folder, named after the launcher.
  const std::string name = bridge.filename().string();
  const std::string_view prefix = name_of(DataPrefix::Bridge);
  const auto launcher = name.starts_with(prefix)
                            ? canonical_decimal(std::string_view(name).substr(prefix.size()))
                            : std::nullopt;
  struct stat told_parent {};
  struct stat held {};
  const OwnFolder& top = DataFolderParts::top(data.value());
  if (!launcher || *launcher <= 1 || *launcher > 999'999'999 ||
      ::stat(bridge.parent_path().c_str(), &told_parent) != 0 || ::fstat(top.fd(), &held) != 0 ||
      told_parent.st_dev != held.st_dev || told_parent.st_ino != held.st_ino)
    return fail(not_own_text(NotOwnCause::NotPlainFolder, bridge));
  auto folder = top.find_folder(name);
  if (!folder) return fail(not_own_text(NotOwnCause::NotPlainFolder, bridge));
  return ToldFolders{std::move(data).value(), std::move(*folder), static_cast<pid_t>(*launcher)};
}

LimitedRead read_told_file(const ToldFolders& folders, std::string_view told,
                           std::uint64_t max_bytes) {
  const fs::path file(told);
  const std::string name = file.filename().string();
  struct stat parent {};
  if (file.has_parent_path() && ::stat(file.parent_path().c_str(), &parent) == 0) {
    auto is = [&parent](int fd) {
      struct stat held {};
      return ::fstat(fd, &held) == 0 && held.st_dev == parent.st_dev &&
             held.st_ino == parent.st_ino;
    };
    if (is(folders.bridge.fd())) return folders.bridge.read(name, max_bytes);
    if (is(DataFolderParts::top(folders.data).fd())) {
      if (name == name_of(DataFile::TestChannel))
        return folders.data.read(DataFile::TestChannel, max_bytes);
      LimitedRead none;
      none.error = os_error_text(ENOENT);
      return none;
    }
  }
  return read_file_limited(file, max_bytes);
}

fs::path launch_records_folder(const fs::path& app_data, bool test_channel) {
  return app_data / (test_channel ? "OmbrevaleLauncher-TEST" : "OmbrevaleLauncher") / "launches";
}

Result<OwnFolder> open_launch_records(const EnvLookup& env, bool test_channel,
                                      WhenMissing missing) {
  const auto base = local_app_data(env);
  if (!base) return os_failure(ENOENT);
  const fs::path folder = launch_records_folder(*base, test_channel);
  // Never made on the system disk in the place of a drive that is not mounted.
  if (missing == WhenMissing::Make) {
    if (auto unmounted = launch_records_unmounted(folder, "/etc/fstab"))
      return fail(std::move(*unmounted));
  }
  AccountRule accounts;
  auto judged = judged_as_data_folder(folder, accounts, missing == WhenMissing::Make);
  if (!judged.ok()) return std::move(judged).take_error();
  return DataFolderParts::standalone(judged.value(), folder);
}

Result<OwnFolder> open_launch_records_for_play(const EnvLookup& env, bool test_channel) {
  const auto base = local_app_data(env);
  if (!base) return fail(launch_records_unusable({}, ENOENT));
  const fs::path folder = launch_records_folder(*base, test_channel);
  if (auto unmounted = launch_records_unmounted(folder, "/etc/fstab"))
    return fail(std::move(*unmounted));
  AccountRule accounts;
  WalkStop stop;
  auto judged = walk_to_data_folder(folder, accounts, true, stop);
  if (!judged.ok()) return fail(launch_records_refusal(folder, stop, judged.os_error()));
  auto opened = DataFolderParts::standalone(judged.value(), folder);
  if (!opened.ok()) return fail(launch_records_unusable(folder, opened.os_error()));
  return opened;
}

namespace {

// Whether root can still put a file of one block (`block` bytes) into `folder`. Root may fill what
// the drive keeps back for it, and the drive's figures do not tell that apart from what the file
// system keeps for itself (ext4 counts both as free), so the drive is asked with a file that has
// no name and is gone once closed. nullopt where the drive takes no such file.
std::optional<bool> root_has_room(int folder, unsigned long block) {
  const UniqueFd probe(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  const int error =
      probe.valid() ? ::posix_fallocate(probe.get(), 0, static_cast<off_t>(block)) : errno;
  if (error == 0) return true;
  if (error == ENOSPC || error == EDQUOT) return false;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> launch_records_unwritable(const OwnFolder& records) {
  struct statvfs fs {};
  if (::fstatvfs(records.fd(), &fs) != 0) return std::nullopt;
  int error = 0;
  if ((fs.f_flag & ST_RDONLY) != 0) {
    error = EROFS;
  } else if (::faccessat(records.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES) {
    error = EACCES;
  } else if (::geteuid() == 0) {
    const auto room = root_has_room(records.fd(), fs.f_frsize);
    if (room ? !*room : fs.f_bfree == 0 || (fs.f_files != 0 && fs.f_ffree == 0)) error = ENOSPC;
  } else if (fs.f_bavail == 0 || (fs.f_files != 0 && fs.f_favail == 0)) {
    // Not a block, or not a file, left for this account: a record is a file of its own.
    error = ENOSPC;
  }
  if (error == 0) return std::nullopt;
  return launch_records_unusable(DataFolderParts::held(records).path, error);
}

std::optional<ToldFile> ToldFile::told(std::string_view told, DataFile file) {
  const fs::path path(told);
  if (told.empty() || path.filename() != name_of(file) || !path.has_parent_path())
    return std::nullopt;
  return ToldFile(path.parent_path().string(), file);
}

Result<DataFolder*> ToldFile::held() {
  if (!judged_) {
    AccountRule accounts;
    auto judged = judged_as_data_folder(folder_, accounts, false);
    if (!judged.ok()) return std::move(judged).take_error();
    auto data = DataFolderParts::data_folder(judged.value(), folder_);
    if (!data.ok()) return std::move(data).take_error();
    judged_.emplace(std::move(data).value());
  }
  return &*judged_;
}

Status ToldFile::put_in_place(std::string_view bytes) {
  auto data = held();
  if (!data.ok()) return std::move(data).take_error();
  const std::string name = name_text(file_);
  return DataFolderParts::top(*data.value())
      .put_in_place(pending_file_path(name).string(), name, bytes, 0600);
}

Status ToldFile::write_durably(std::string_view bytes) {
  auto data = held();
  if (!data.ok()) return std::move(data).take_error();
  return data.value()->replace(file_, bytes);
}

}  // namespace ov
