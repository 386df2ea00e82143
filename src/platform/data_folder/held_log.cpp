// The data folder's log, held open: a line costs a look at what stands at the log's name and the
// write; the rest of the rule is asked again only when that look shows a change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log_file.h"
#include "core/paths.h"
#include "platform/data_folder/parts.h"

namespace ov {

namespace {

const std::string kLogName(name_of(DataFile::Log));
const std::string kPreviousLogName(name_of(DataFile::PreviousLog));

// Whether the log is left readable by others where its modes are its own: closed again (the log
// may name a sign-in in progress).
bool to_close(AccountRule& accounts, const struct stat& st, int fd) {
  return (st.st_mode & 077) != 0 && !accounts.owners_are_the_mounts(st, fd);
}

// Writes the line into the log held open, when that is still the log at its name, the player's
// own with no other name (judged afresh for every line: a name another account gave the file
// since stops the lines at once), closed, and not yet full.
bool held_log_takes(DataFolder::Shared& shared, const std::string& line) {
  HeldLog& log = shared.log;
  if (!log.fd.valid()) return false;
  struct stat at {};
  if (::fstatat(shared.data.get(), kLogName.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 ||
      at.st_dev != log.dev || at.st_ino != log.ino ||
      static_cast<std::uint64_t>(at.st_size) > kLauncherLogRotateAbove ||
      entry_fault(*shared.accounts, at, log.fd.get(), EntryKind::File) ||
      to_close(*shared.accounts, at, log.fd.get()))
    return false;
  (void)write_all(log.fd.get(), line.data(), line.size());
  return true;
}

}  // namespace

void DataFolder::Shared::append_log(std::string_view message) {
  if (!data.valid()) return;
  const std::string line = log_line_text(message);
  {
    const std::lock_guard<std::recursive_mutex> held(log.turn);
    if (held_log_takes(*this, line)) return;
  }
  // Two launchers and their engines append and rotate here: turns are taken, so a rotation never
  // moves aside the other's fresh log over the full one. The folder's turn comes before the
  // log's, as for a writer that holds the folder's turn and tells of an entry it set aside.
  const OwnFolder::Held top{shared_from_this(), UniqueFd(::fcntl(data.get(), F_DUPFD_CLOEXEC, 0)),
                            root, Keeps::TopLevel};
  if (!top.fd.valid()) return;
  const FolderLock turn = folder_turn(top);
  const std::lock_guard<std::recursive_mutex> held(log.turn);
  // Another thread may have opened the log at its name meanwhile.
  if (held_log_takes(*this, line)) return;
  log.fd.reset();
  if (!clear_entry(top, kLogName, EntryKind::ReadFile).ok()) return;
  struct stat st {};
  if (::fstatat(data.get(), kLogName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      static_cast<std::uint64_t>(st.st_size) > kLauncherLogRotateAbove &&
      clear_entry(top, kPreviousLogName, EntryKind::ReadFile).ok()) {
    // On failure the line still goes to the large file.
    (void)::renameat(data.get(), kLogName.c_str(), data.get(), kPreviousLogName.c_str());
  }
  // A log of root's (a run with sudo) goes on as the player's own copy: never appended to or
  // re-moded through root's file. One too large to go on with was moved aside above.
  if (!adopt_roots_file(top, kLogName, kAdoptedLogLimit).ok()) return;
  // Without blocking: nothing at the name may hold the caller (often the window's thread).
  UniqueFd opened(::openat(
      data.get(), kLogName.c_str(),
      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  if (!opened.valid() || ::fstat(opened.get(), &st) != 0 ||
      entry_fault(*accounts, st, opened.get(), EntryKind::File))
    return;
  // No one else reads the log, also one kept from before.
  if (to_close(*accounts, st, opened.get())) (void)::fchmod(opened.get(), 0600);
  (void)write_all(opened.get(), line.data(), line.size());
  log.fd = std::move(opened);
  log.dev = st.st_dev;
  log.ino = st.st_ino;
}

void DataFolder::Shared::note(const SetAside& aside, const OwnFolder::Held& at) {
  const std::string shown = path_text_lossy(at.path / aside.name);
  append_log("data.set_aside " + shown + " -> " + aside.aside + ": " +
             std::string(token_of(aside.why)));
  const auto what = players_thing(at.keeps, aside.name);
  if (!data.valid() || !what) return;
  {
    const std::lock_guard<std::mutex> turn(notes_turn);
    if (notes.size() >= kNotesKept) return;
    notes.push_back(SetAsideNote{++last_note_id, shown, path_text_lossy(at.path / aside.aside),
                                 aside.why, *what});
    if (keeps_record) unrecorded.push_back(notes.back());
  }
  // Kept in the folder at once: a launcher that ends before its page has shown it tells it at
  // its next start, when nothing is set aside anew.
  save_notes();
}

}  // namespace ov
