#include "update/hand_over.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/folder_lock.h"
#include "core/json/decoder.h"
#include "core/json/record_writer.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "platform/data_folder/data_folder.h"
#include "platform/known_folders.h"
#include "update/leftovers.h"
#include "update/trial_progress.h"
#include "update/version.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using json::Field;
using json::TextDecoder;

// The record is a few short version texts.
constexpr uint64_t kRecordLimit = 4096;
// The confirmation is a process id and a version.
constexpr uint64_t kConfirmationLimit = 256;
// The longest stretch of the updater's outcome kept in the log.
constexpr std::size_t kResultInLog = 500;
// How the updater's outcome begins when the new launcher on trial was no failed build: ended
// from outside (a logout, a kill) or its window closed by the player before it showed its page.
// The old launcher stayed at its name (resources/update-native.sh).
constexpr std::string_view kEndedFromOutside =
    "The new launcher was ended from outside before it showed its page";
constexpr std::string_view kWindowClosed =
    "The new launcher's window was closed before it showed its page";

// The outcome as the Linux updater writes it, or as the Windows one does (a byte-order mark
// before a failure's text, a carriage return before each line feed): without the mark, and its
// first line.
std::string_view outcome_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes;
}
std::string_view first_line(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

Result<HandOverRecord> parse_record(std::string_view text) {
  return json::decode_text<HandOverRecord>(text, [](TextDecoder& d) {
    static const std::array<Field<HandOverRecord>, 4> fields = {
        Field<HandOverRecord>{
            "handedOver", true,
            [](TextDecoder& t, HandOverRecord& r) { r.handed_over = t.read_string(); },
            [](const Json& v, HandOverRecord& r) { r.handed_over = json::value_string(v); }},
        Field<HandOverRecord>{
            "held", true, [](TextDecoder& t, HandOverRecord& r) { r.held = t.read_string(); },
            [](const Json& v, HandOverRecord& r) { r.held = json::value_string(v); }},
        // Written by launchers that know it; older records have none.
        Field<HandOverRecord>{
            "retried", true, [](TextDecoder& t, HandOverRecord& r) { r.retried = t.read_string(); },
            [](const Json& v, HandOverRecord& r) { r.retried = json::value_string(v); }},
        Field<HandOverRecord>{
            "roomTold", true,
            [](TextDecoder& t, HandOverRecord& r) { r.room_told = t.read_string(); },
            [](const Json& v, HandOverRecord& r) { r.room_told = json::value_string(v); }},
    };
    HandOverRecord r;
    json::read_record<HandOverRecord>(d, "HandOverRecord", fields, r);
    return r;
  });
}

// The outcome on one line of the log: controls become spaces, the text valid UTF-8.
std::string log_text(std::string_view bytes) {
  std::string flat;
  for (char c : bytes.substr(0, kResultInLog)) {
    flat += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  }
  while (!flat.empty() && flat.back() == ' ') flat.pop_back();
  return utf8_lossy(flat);
}

HandOverRecord read_record(const DataFolder& data) {
  LimitedRead text = data.read(DataFile::HandOverRecord, kRecordLimit);
  if (!text.ok) return {};
  auto record = parse_record(text.bytes);
  return record.ok() ? record.value() : HandOverRecord{};
}

Status write_record(const DataFolder& data, const HandOverRecord& r) {
  std::string out;
  json::ContainerWriter w(out, true, true, 0);
  w.text("handedOver", r.handed_over);
  w.text("held", r.held);
  if (!r.retried.empty()) w.text("retried", r.retried);
  if (!r.room_told.empty()) w.text("roomTold", r.room_told);
  w.finish();
  out += '\n';
  return data.write_durably(DataFile::HandOverRecord, out, kRecordLimit);
}

void hold_quietly(const DataFolder& data, const std::string& version) {
  const FolderLock turn = data.turn();
  HandOverRecord record = read_record(data);
  record.held = version;
  (void)write_record(data, record);
}

// The version a launcher wrote when it confirmed that it shows its page; nothing when no
// launcher did.
std::optional<std::string> confirmed_version(const DataFolder& data) {
  LimitedRead text = data.read(DataFile::UpdateConfirmation, kConfirmationLimit);
  if (!text.ok) return std::nullopt;
  std::string_view line(text.bytes);
  line = line.substr(0, line.find('\n'));
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(space + 1));
}

}  // namespace

HandOverRecord read_hand_over_record(const DataFolder& data) {
  return read_record(data);
}

Status write_hand_over_record(const DataFolder& data, const HandOverRecord& r) {
  return write_record(data, r);
}

UpdateTurn take_update_turn(const DataFolder& data, const fs::path& install_dir) {
  UpdateTurn turn;
  const bool one_folder = data.is_at(install_dir);
  // The data folder's lock file by its rule: one that is not the player's own is set aside.
  LockFileTry data_lock = data.try_lock(DataLock::Update);
  if (data_lock.held_elsewhere) return UpdateTurn{{}, true};
  if (data_lock.fd.valid()) {
    turn.locks.push_back(std::move(data_lock.fd));
    turn.install_folder_held = one_folder;
  }
  if (one_folder) return turn;
  // The install folder's by the same rule: on an NTFS or exFAT drive the modes tell nothing.
  LockFileTry install_lock = try_lock_outside(install_dir, kUpdateLockName);
  if (install_lock.held_elsewhere) return UpdateTurn{{}, true};
  if (install_lock.fd.valid()) {
    turn.locks.push_back(std::move(install_lock.fd));
    turn.install_folder_held = true;
  }
  return turn;
}

void settle_last_hand_over(const DataFolder& data, std::string_view own_version, bool at_start,
                           const UpdateLog& log, const fs::path& in_place) {
  // An updater at work holds the data folder's update turn; its outcome is read once it has
  // ended. The turn is held here to the end, so no other hand-over begins meanwhile.
  const LockFileTry updater = data.try_lock(DataLock::Update);
  if (updater.held_elsewhere) return;
  // What a killed updater left in the install folder, its folder there emptied or not, goes
  // once it has ended, with that folder's update turn held (the updater holds it while it
  // works): at the next start, whatever the record says, and once the hand-over is settled.
  const auto clear_install_folder = [&] {
    if (in_place.empty()) return;
    const fs::path install_dir = in_place.parent_path();
    remove_left_work_folders(install_dir, updater.fd.valid() && data.is_at(install_dir));
  };
  // The data folder's turn from the read to the write: a second launcher settles it once too.
  const FolderLock turn = data.turn();
  HandOverRecord record = read_record(data);
  if (record.handed_over.empty()) {
    if (at_start) clear_install_folder();
    return;
  }
  // Only an outcome of the player's own is read: one another account left (or a link it left
  // to a file of the player's) is set aside unread, and the outcome counts as missing.
  LimitedRead result = data.read(DataFile::UpdateResult, kUpdateResultLimit);
  bool missing = !result.ok && !result.too_large && !data.stands(DataFile::UpdateResult);
  if (missing && at_start) return;

  // The version of the launcher that was kept decides, whatever the updater wrote: a release
  // whose launcher still calls itself older did not bring that version either. A launcher that
  // runs from the launcher's name is the one kept there (the new one takes the name only once it
  // confirmed, so one killed before that left the old one in place). Else the kept one is the
  // one that confirmed it shows its page, unless the updater gave up on it; else this one.
  std::string kept = std::string(own_version);
  const std::string_view outcome =
      result.ok ? first_line(outcome_text(result.bytes)) : std::string_view();
  const bool failed = result.ok && outcome != "OK";
  // Ended from outside (a logout, a kill) or its window closed by the player before it showed its
  // page: as a killed updater, with the old launcher in place (the updater says so). A release
  // whose page never shows is held after two tries, whatever the player does meanwhile.
  const bool ended_from_outside = failed && (outcome.starts_with(kEndedFromOutside) ||
                                             outcome.starts_with(kWindowClosed));
  // (A launcher just started names its file only for what the install folder holds: the one
  // that confirmed decides for it.)
  if (!failed && (in_place.empty() || at_start)) {
    if (auto confirmed = confirmed_version(data)) kept = *confirmed;
  }
  auto handed = parse_version_triple(record.handed_over);
  auto runs = parse_version_triple(kept);
  const bool installed = handed && runs && *runs >= *handed;
  if (log) {
    if (missing) {
      log("update.result_missing");
    } else {
      log("update.result " + (result.ok ? log_text(outcome_text(result.bytes)) : result.error));
    }
  }
  std::string version = std::exchange(record.handed_over, std::string());
  // A killed updater, or a new launcher ended from outside, is no failed build: the old launcher
  // in place tries the version once more.
  const bool retry = ((missing && !in_place.empty()) || ended_from_outside) && !installed &&
                     record.retried != version;
  record.retried = retry ? version : std::string();
  if (!installed && !retry) {
    record.held = version;
    if (log) log("update.held " + log_text(version));
  }
  (void)write_record(data, record);
  (void)data.remove(DataFile::UpdateConfirmation);
  (void)data.remove(DataFile::UpdateProgress);
  if (missing) {
    // Its copies serve no one: the next attempt fetches and unpacks afresh. A backup is of the
    // launcher in place only when the old one is back.
    remove_killed_update_copies(data, installed ? fs::path() : in_place);
  }
  clear_install_folder();
}

int remove_left_work_folders(const fs::path& install_dir, bool turn_held,
                             const WorkFolderRemoval& remove) {
  // Most starts find none: the turn's lock file is not made for nothing.
  if (!has_update_work_folder(install_dir)) return 0;
  // Held until the removal is over: an updater that started meanwhile could lose its folder.
  LockFileTry turn;
  if (!turn_held) {
    turn = try_lock_outside(install_dir, kUpdateLockName);
    if (!turn.fd.valid()) return 0;
  }
  return remove(install_dir);
}

void hold_version(const DataFolder& data, const std::string& version, const UpdateLog& log) {
  hold_quietly(data, version);
  if (log) log("update.held " + log_text(version));
}

void refuse_archive(const DataFolder& data, const std::string& version, std::string_view reason,
                    const UpdateLog& log) {
  hold_quietly(data, version);
  if (log) log("update.refused " + log_text(version) + ": " + std::string(reason));
}

Status confirm_page_shown(ToldFile& confirmation, pid_t pid, std::string_view version) {
  return confirmation.write_durably(std::to_string(pid) + " " + std::string(version) + "\n");
}

fs::path running_launcher_in_place() {
  auto exe = current_exe_path();
  if (!exe.ok() || launcher_replaced_on_disk(exe.value())) return {};
  return exe.value();
}

bool launcher_replaced_on_disk(const fs::path& executable) {
  struct stat running {};
  struct stat at_path {};
  if (::stat("/proc/self/exe", &running) != 0) return false;
  return ::stat(executable.c_str(), &at_path) != 0 || at_path.st_dev != running.st_dev ||
         at_path.st_ino != running.st_ino;
}

void release_held_version(const DataFolder& data) {
  const FolderLock turn = data.turn();
  HandOverRecord record = read_record(data);
  if (record.held.empty()) return;
  record.held.clear();
  (void)write_record(data, record);
}

Status check_install_folder_writable(const fs::path& install_dir, const fs::path& launcher) {
  // A folder of its own, made afresh, holds the probe: in a folder others can write, a name
  // planted beforehand is never written through nor removed (mkdtemp never uses an existing
  // entry). The updater works the same way.
  std::string made = (install_dir / ".ombrevale-update-probe.XXXXXX").string();
  if (::mkdtemp(made.data()) == nullptr) return fail(last_os_error_text());
  const fs::path folder = made;
  const fs::path probe = folder / "probe";
  const fs::path moved = folder / "moved";
  int renamed = 0;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    renamed = errno;
  } else {
    ::close(fd);
    if (::rename(probe.c_str(), moved.c_str()) != 0) renamed = errno;
  }
  ::unlink((renamed == 0 ? moved : probe).c_str());
  ::rmdir(folder.c_str());
  if (renamed != 0) return fail(os_error_text(renamed));

  // In a folder where only owners may remove or rename entries (the sticky bit), the launcher
  // is replaced only by its own owner, the folder's owner or root.
  struct stat folder_st {};
  struct stat file {};
  if (::stat(install_dir.c_str(), &folder_st) == 0 && (folder_st.st_mode & S_ISVTX) != 0 &&
      ::lstat(launcher.c_str(), &file) == 0) {
    const uid_t me = ::geteuid();
    if (me != 0 && file.st_uid != me && folder_st.st_uid != me) return fail(os_error_text(EPERM));
  }
  return {};
}

}  // namespace ov
