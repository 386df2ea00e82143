// How the data folder is reached from the file system's root, and the refusals when it cannot be
// taken as the player's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/fill_text.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/player_texts.h"
#include "platform/data_folder/parts.h"
#include "platform/drive_places.h"

namespace ov {

namespace fs = std::filesystem;

namespace {

// The text as one word of a shell command the player is told to run: quoted unless it needs no
// quotes.
std::string shell_word(const std::string& text) {
  bool plain = !text.empty();
  for (const char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
    plain = plain && safe;
  }
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The player's account name, as install takes it (the number where the account has none).
std::string player_name() {
  const uid_t uid = ::geteuid();
  return system_account_book().user_name(uid).value_or(std::to_string(uid));
}

// The texts of one language.
struct RefusalTexts {
  std::string_view link, open, writable, root, anothers, anothers_as_root, in_anothers, open_way,
      drive, drive_image, root_unmade, not_made, failed, records_too, others_drives;
  // How a system failure is worded where a text gives the reason; the system's own text without.
  std::string (*reason)(int error) = nullptr;
  // A folder on the way the player may not open (outside another account's drives' folder), where
  // the text names it; the failure and its reason without.
  std::string_view no_entry{};
};

constexpr RefusalTexts kEnglish{
    texts::kStartupDataFolderLink,         texts::kStartupDataFolderOpen,
    texts::kStartupDataFolderWritable,     texts::kStartupDataFolderRoot,
    texts::kStartupDataFolderAnothers,     texts::kStartupDataFolderAnothersAsRoot,
    texts::kStartupDataFolderInAnothers,   texts::kStartupDataFolderOpenWay,
    texts::kStartupDataFolderDrive,        texts::kStartupDataFolderDriveImage,
    texts::kStartupDataFolderRootUnmade,   texts::kStartupDataFolderNotMade,
    texts::kStartupDataFolderFailed,       texts::kStartupRecordsToo,
    texts::kStartupDataFolderOthersDrives,
};

constexpr RefusalTexts kVietnamese{
    texts::kStartupDataFolderLinkVi,         texts::kStartupDataFolderOpenVi,
    texts::kStartupDataFolderWritableVi,     texts::kStartupDataFolderRootVi,
    texts::kStartupDataFolderAnothersVi,     texts::kStartupDataFolderAnothersAsRootVi,
    texts::kStartupDataFolderInAnothersVi,   texts::kStartupDataFolderOpenWayVi,
    texts::kStartupDataFolderDriveVi,        texts::kStartupDataFolderDriveImageVi,
    texts::kStartupDataFolderRootUnmadeVi,   texts::kStartupDataFolderNotMadeVi,
    texts::kStartupDataFolderFailedVi,       texts::kStartupRecordsTooVi,
    texts::kStartupDataFolderOthersDrivesVi,
};

// Why the launch records' folder cannot be made or used, as the Play screen words it: in the
// player's words only (the page shows each in the player's language), never the system's text.
std::string launch_records_reason(int error) {
  if (error == EROFS || error == EACCES || error == EPERM)
    return std::string(texts::kEngineReadOnly);
  if (error == ENOSPC || error == EDQUOT) return std::string(texts::kLaunchRecordsFull);
  return fill_text(texts::kLaunchRecordsSystemRefused, {{"code", std::to_string(error)}});
}

// The launch records' folder, told on the Play screen (in English: the page shows the player's
// language). The command that makes the data folder the player's makes the records' folder too,
// so none of these tells it again.
constexpr RefusalTexts kLaunchRecords{
    texts::kLaunchRecordsLink,         texts::kLaunchRecordsOpen,
    texts::kLaunchRecordsWritable,     texts::kLaunchRecordsRoot,
    texts::kLaunchRecordsAnothers,     texts::kLaunchRecordsAnothersAsRoot,
    texts::kLaunchRecordsInAnothers,   texts::kLaunchRecordsOpenWay,
    texts::kLaunchRecordsDrive,        texts::kLaunchRecordsDriveImage,
    texts::kLaunchRecordsRootUnmade,   texts::kLaunchRecordsNotMade,
    texts::kLaunchRecordsUnusable,     {},
    texts::kLaunchRecordsOthersDrives, launch_records_reason,
    texts::kLaunchRecordsNoEntry,
};

// The name beside `folder` that a folder of another account's is moved aside to,
// `<folder>.set-aside-<unix seconds>`, counting up past any name taken now. (`mv -T` never moves
// it into a folder that takes the name meanwhile.)
fs::path aside_name(const fs::path& folder) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  fs::path aside;
  for (std::int64_t n = now; n < now + 1000; ++n) {
    aside = folder;
    aside += ".set-aside-" + std::to_string(n);
    struct stat st {};
    if (::lstat(aside.c_str(), &st) != 0) break;
  }
  return aside;
}

// The folders on the way to the engine's launch records (`records`, .../OmbrevaleLauncher/launches)
// that only root can make the player's: each of root's there, and the first missing one when the
// folder it is to be made in is root's and the player may not write it (a per-user data folder
// root made, as a run with sudo leaves it). The engine makes the rest. Nothing for root, nor
// where the way is another account's (no command of root's makes that the player's).
std::vector<fs::path> records_needing_root(const fs::path& records) {
  const uid_t player = ::geteuid();
  if (records.empty() || player == 0) return {};
  const fs::path launcher = records.parent_path();
  std::vector<fs::path> out;
  for (const fs::path& folder : {launcher, records}) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      struct stat holder {};
      const fs::path in = folder.parent_path();
      if (errno == ENOENT && folder == launcher && ::stat(in.c_str(), &holder) == 0 &&
          S_ISDIR(holder.st_mode) && holder.st_uid == 0 && ::access(in.c_str(), W_OK | X_OK) != 0)
        out.push_back(folder);
      break;
    }
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != player)) break;
    if (st.st_uid == 0) out.push_back(folder);
  }
  return out;
}

// The folders, each a shell word, one blank between them.
std::string shell_words(const std::vector<fs::path>& folders) {
  std::string words;
  for (const fs::path& folder : folders) {
    if (!words.empty()) words += ' ';
    words += shell_word(path_text_lossy(folder));
  }
  return words;
}

// What a refusal tells: its text, and the command in it (empty for none), the same in both
// languages.
struct Told {
  std::string text;
  std::string command;
};

// The fix as root for the data folder, also making the records' folders the player's where they
// need root: `folders` (the data folder, or the folder missing on its way) made the player's
// alone, with the records' ones.
class RootFix {
 public:
  // `user`: the player's account name as a shell word.
  RootFix(const RefusalTexts& texts, std::vector<fs::path> records, std::string user)
      : texts_(texts), records_(std::move(records)), user_(std::move(user)) {}

  // install -d for `folders` and the records' folders.
  std::string make_yours(std::vector<fs::path> folders) const {
    return fill_text(texts::kStartupCommandMakeYours,
                     {{"user", user_}, {"paths", shell_words(with_records(std::move(folders)))}});
  }
  // The chain `script`, the records' folders made the player's after it, as one shell's.
  std::string in_one_shell(std::string script) const {
    if (!records_.empty()) {
      script = fill_text(texts::kStartupCommandAndMakeYours,
                         {{"script", script}, {"user", user_}, {"paths", shell_words(records_)}});
    }
    return fill_text(texts::kStartupCommandInOneShell, {{"script", shell_word(script)}});
  }
  // The sentence that says the command makes the records' folder the player's, or nothing.
  std::string records_too() const {
    if (records_.empty()) return {};
    return fill_text(texts_.records_too, {{"records", path_text_lossy(records_.front())}});
  }
  std::vector<fs::path> with_records(std::vector<fs::path> folders) const {
    for (const fs::path& folder : records_) {
      if (std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(folder);
    }
    return folders;
  }

 private:
  const RefusalTexts& texts_;
  std::vector<fs::path> records_;
  std::string user_;
};

// Whether the image file at `image` may become the player's drive: root's or the player's, and
// no other account can write it (else that account could change the drive under the player).
bool image_may_be_yours(const std::string& image) {
  const UniqueFd fd(::open(image.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  AccountRule accounts;
  return (st.st_uid == 0 || st.st_uid == accounts.player()) &&
         !accounts.others_can_write(st, fd.get());
}

// The refusal for what lies on a drive mounted for another account: one from a device is mounted
// again for the player alone at the same place, through the driver it has now; one from an image
// through a loop device that goes with the unmount is mounted again from that image; one from an
// image another account has (its FUSE mount of a file of its own, or a loop device of one) is
// unmounted.
Told drive_refusal(const RefusalTexts& texts, const RootFix& fix, const std::string& folder,
                   const fs::path& path, const WalkStop& stop) {
  const std::string mount =
      shell_word(stop.mount_point.empty() ? path_text_lossy(path) : stop.mount_point);
  const std::string yours =
      fill_text(texts::kStartupMountOptionsYours,
                {{"uid", std::to_string(::geteuid())}, {"gid", std::to_string(::getegid())}});
  std::string source = stop.mount_source;
  std::string options = yours;
  bool mountable = source.starts_with("/dev/");
  if (mountable) {
    if (auto image = loop_image_of(source)) {
      mountable = image_may_be_yours(image->image);
      source = image->image;
      if (image->size_limit != 0)
        options = fill_text(texts::kStartupMountOptionsSizeLimit,
                            {{"size", std::to_string(image->size_limit)}, {"options", options}});
      if (image->offset != 0)
        options = fill_text(texts::kStartupMountOptionsOffset,
                            {{"offset", std::to_string(image->offset)}, {"options", options}});
      options = fill_text(texts::kStartupMountOptionsLoop, {{"options", options}});
    }
  }
  if (!mountable) {
    const std::string command = fill_text(texts::kStartupCommandUnmount, {{"path", mount}});
    return {fill_text(texts.drive_image,
                      {{"folder", folder}, {"path", path_text_lossy(path)}, {"command", command}}),
            command};
  }
  const std::string command =
      fix.in_one_shell(fill_text(stop.mount_type.empty() ? texts::kStartupCommandMountForYouAnyType
                                                         : texts::kStartupCommandMountForYou,
                                 {{"mount", mount},
                                  {"type", stop.mount_type},
                                  {"options", options},
                                  {"source", shell_word(source)}}));
  return {fill_text(texts.drive, {{"folder", folder},
                                  {"path", path_text_lossy(path)},
                                  {"command", command},
                                  {"records", fix.records_too()},
                                  {"options", yours}}),
          command};
}

// Whether `folder` is, or lies in, the folder where udisks2 mounts the drives of an account other
// than the player: /media/<account> or /run/media/<account>.
bool in_anothers_drive_folder(const fs::path& folder) {
  std::vector<std::string> parts;
  for (const auto& part : folder.relative_path()) parts.push_back(part.string());
  std::string account;
  if (parts.size() >= 2 && parts[0] == "media") account = parts[1];
  if (parts.size() >= 3 && parts[0] == "run" && parts[1] == "media") account = parts[2];
  return !account.empty() && account != player_name();
}

// What the player reads when the data folder at `root` could not be taken: what stands where the
// walk stopped (or where it could not make a folder), and a fix that works there. `aside`: the
// name another account's data folder is told to be moved aside to; `records`: the records'
// folders a fix as root makes the player's too; `user`: the player's name as a command gives it.
Told refusal(const RefusalTexts& texts, const fs::path& root, const WalkStop& stop, int error,
             const fs::path& aside, const std::vector<fs::path>& records, const std::string& user) {
  const std::string folder = path_text_lossy(root);
  const std::string reason = texts.reason ? texts.reason(error) : os_error_text(error);
  const RootFix fix(texts, records, user);
  const auto told = [](std::string text) { return Told{std::move(text), {}}; };
  if (!stop.unmade.empty()) {
    const fs::path missing = stop.unmade_in / stop.unmade;
    const std::string in = path_text_lossy(stop.unmade_in);
    if (stop.drive_for_another) return drive_refusal(texts, fix, folder, stop.unmade_in, stop);
    if (stop.anothers)
      return told(fill_text(texts.in_anothers, {{"folder", folder}, {"path", in}}));
    if (stop.roots && error == EACCES) {
      const std::string command = fix.make_yours({missing});
      return {fill_text(texts.root_unmade, {{"folder", folder},
                                            {"path", in},
                                            {"missing", path_text_lossy(missing)},
                                            {"command", command},
                                            {"records", fix.records_too()}}),
              command};
    }
    return told(
        fill_text(texts.not_made,
                  {{"folder", folder}, {"missing", path_text_lossy(missing)}, {"reason", reason}}));
  }
  if (stop.at.empty())
    return told(fill_text(texts.failed, {{"folder", folder}, {"reason", reason}}));
  const std::string at = path_text_lossy(stop.at);
  if (stop.no_entry) {
    if (in_anothers_drive_folder(stop.at))
      return told(fill_text(texts.others_drives, {{"folder", folder}, {"path", at}}));
    if (!texts.no_entry.empty())
      return told(fill_text(texts.no_entry, {{"folder", folder}, {"path", at}}));
    return told(fill_text(texts.failed, {{"folder", folder}, {"reason", reason}}));
  }
  if (stop.link) return told(fill_text(texts.link, {{"folder", folder}, {"path", at}}));
  if (stop.drive_for_another) return drive_refusal(texts, fix, folder, stop.at, stop);
  if (stop.roots && stop.sought) {
    // Root's folder is made the player's alone (closed to others where it is open): the next
    // start takes it then.
    const std::string command = fix.make_yours({stop.at});
    return {fill_text(texts.root, {{"folder", folder},
                                   {"path", at},
                                   {"command", command},
                                   {"records", fix.records_too()}}),
            command};
  }
  if (stop.anothers && stop.sought && !stop.mount_root) {
    // Another account's folder is moved aside whole: nothing of that account's becomes the
    // player's. The player can rename it only in a folder of the player's own.
    const std::string path = shell_word(at);
    const std::string aside_word = shell_word(path_text_lossy(aside));
    if (stop.movable) {
      const std::string command =
          fill_text(texts::kStartupCommandMoveAside, {{"path", path}, {"aside", aside_word}});
      return {fill_text(texts.anothers, {{"folder", folder}, {"path", at}, {"command", command}}),
              command};
    }
    // The records' folders are in the install already.
    const RootFix plain(texts, {}, user);
    const std::string command =
        plain.in_one_shell(fill_text(texts::kStartupCommandMoveAsideAndMake,
                                     {{"path", path},
                                      {"aside", aside_word},
                                      {"user", user},
                                      {"paths", shell_words(fix.with_records({stop.at}))}}));
    return {fill_text(texts.anothers_as_root, {{"folder", folder},
                                               {"path", at},
                                               {"command", command},
                                               {"records", fix.records_too()}}),
            command};
  }
  // Nothing is told to run on a folder of another account's, or on one of root's that other
  // accounts share.
  if (stop.anothers) return told(fill_text(texts.in_anothers, {{"folder", folder}, {"path", at}}));
  if (stop.players_but_open) {
    const std::string command = fill_text(texts::kStartupCommandClose, {{"path", shell_word(at)}});
    return {fill_text(texts.open, {{"folder", folder}, {"path", at}, {"command", command}}),
            command};
  }
  // Root's folder on the way, or one named where its folder cannot be told ("/"): left alone.
  if (stop.roots) {
    return told(fill_text(stop.open ? texts.open_way : texts.in_anothers,
                          {{"folder", folder}, {"path", at}}));
  }
  return told(fill_text(texts.writable, {{"folder", folder}, {"path", at}}));
}

// The name another account's folder, or what stands in a folder's place, at `at` is told to be
// moved aside to, kept while it is free: a text told again and again (the Play screen asks every
// few seconds) tells the same command, so the player's selection of it holds.
fs::path lasting_aside_name(const fs::path& at) {
  static std::mutex turn;
  static std::map<fs::path, fs::path> named;
  const std::lock_guard<std::mutex> held(turn);
  fs::path& aside = named[at];
  struct stat st {};
  if (aside.empty() || ::lstat(aside.c_str(), &st) == 0 || errno != ENOENT) aside = aside_name(at);
  return aside;
}

// The first entry on the way to `folder`, from the top, that stands and is no folder (a link
// followed, as the walk follows one); empty when there is none.
fs::path first_not_a_folder(const fs::path& folder) {
  fs::path at;
  for (const fs::path& part : folder) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return at;
  }
  return {};
}

// What the Play screen tells of `in`, no folder, where a folder on the way to the launch records'
// folder `records` must be: moved aside as it stands, by the player where the folder that holds
// it is the player's to rename in, else as root with a folder of the player's made in its place
// (the player could not make it there either).
std::string not_a_folder_told(const fs::path& records, const fs::path& in) {
  const fs::path holder = in.parent_path();
  struct stat held {};
  const bool movable = ::stat(holder.c_str(), &held) == 0 && held.st_uid == ::geteuid() &&
                       ::faccessat(AT_FDCWD, holder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  const std::string path = shell_word(path_text_lossy(in));
  const std::string aside = shell_word(path_text_lossy(lasting_aside_name(in)));
  std::string command;
  if (movable) {
    command = fill_text(texts::kStartupCommandMoveAside, {{"path", path}, {"aside", aside}});
  } else {
    const std::string script = fill_text(
        texts::kStartupCommandMoveAsideAndMake,
        {{"path", path}, {"aside", aside}, {"user", shell_word(player_name())}, {"paths", path}});
    command = fill_text(texts::kStartupCommandInOneShell, {{"script", shell_word(script)}});
  }
  return fill_text(
      movable ? texts::kLaunchRecordsNotAFolder : texts::kLaunchRecordsNotAFolderAsRoot,
      {{"folder", path_text_lossy(records)}, {"path", path_text_lossy(in)}, {"command", command}});
}

// A drive that is not mounted where the folder at `root` would be made down from (its first
// missing part at or below the drive's place, see unmounted_drive_place): the folder, the drive,
// its place, and the player's mount of it (empty where its device is not known: not plugged in).
struct UnmountedDrive {
  std::string folder, drive, place, command;

  std::string told(std::string_view form) const {
    return fill_text(
        form, {{"folder", folder}, {"drive", drive}, {"place", place}, {"command", command}});
  }
};

std::optional<UnmountedDrive> unmounted_drive(const fs::path& root, const fs::path& fstab) {
  std::error_code ec;
  const fs::path absolute = root.is_absolute() ? root : fs::absolute(root, ec);
  if (ec) return std::nullopt;
  const auto way = missing_way(absolute);
  if (!way) return std::nullopt;
  const LimitedRead table = read_file_limited(fstab, 1u << 20);
  const auto place = unmounted_drive_place(way->whole, way->first_missing,
                                           fstab_entries(table.ok ? table.bytes : ""));
  if (!place) return std::nullopt;
  const auto device = drive_device(*place);
  return UnmountedDrive{
      path_text_lossy(root), place->drive, path_text_lossy(place->at),
      device ? fill_text(texts::kStartupCommandMountDrive, {{"device", shell_word(*device)}}) : ""};
}

}  // namespace

Result<UniqueFd> walk_to_data_folder(const fs::path& root, AccountRule& accounts, bool make_missing,
                                     WalkStop& stop) {
  stop = {};
  std::error_code ec;
  const fs::path absolute = root.is_absolute() ? root : fs::absolute(root, ec);
  if (ec) return os_failure(ec.value());
  WalkRule rule{&accounts};
  rule.make_missing = make_missing;
  rule.tell_no_entry = true;
  UniqueFd folder(open_checked_path(absolute, rule, &stop));
  if (folder.valid()) return folder;
  const int error = errno;
  // A check that stopped says where, as does a folder that could not be made; any other failure
  // is the system's.
  const bool told_stop = error == EPERM || error == ELOOP || (error == EACCES && stop.no_entry);
  if (!told_stop && stop.unmade.empty()) stop = {};
  return os_failure(error);
}

StartRefusal data_folder_refusal(const fs::path& root, const WalkStop& stop, int error,
                                 const fs::path& records) {
  // One name in both languages, and one player: both tell the same command.
  const fs::path aside = stop.anothers && stop.sought ? aside_name(stop.at) : fs::path();
  const std::vector<fs::path> needing_root = records_needing_root(records);
  const std::string user = shell_word(player_name());
  const Told english = refusal(kEnglish, root, stop, error, aside, needing_root, user);
  const Told vietnamese = refusal(kVietnamese, root, stop, error, aside, needing_root, user);
  std::vector<std::string> commands;
  if (!english.command.empty()) commands.push_back(english.command);
  // The paths the sentences may name.
  std::vector<std::string> paths;
  const fs::path missing = stop.unmade.empty() ? fs::path() : stop.unmade_in / stop.unmade;
  for (const fs::path& path : {root, stop.at, stop.unmade_in, missing, fs::path(stop.mount_point),
                               needing_root.empty() ? fs::path() : needing_root.front()}) {
    if (!path.empty()) paths.push_back(path_text_lossy(path));
  }
  return start_refusal(english.text, vietnamese.text, std::move(commands), std::move(paths));
}

std::optional<StartRefusal> unmounted_drive_refusal(const fs::path& root, const fs::path& fstab) {
  const auto drive = unmounted_drive(root, fstab);
  if (!drive) return std::nullopt;
  if (drive->command.empty()) {
    return start_refusal(drive->told(texts::kStartupDataFolderUnmountedUnplugged),
                         drive->told(texts::kStartupDataFolderUnmountedUnpluggedVi), {},
                         {drive->folder, drive->place});
  }
  return start_refusal(drive->told(texts::kStartupDataFolderUnmounted),
                       drive->told(texts::kStartupDataFolderUnmountedVi), {drive->command},
                       {drive->folder, drive->place});
}

std::optional<std::string> launch_records_unmounted(const fs::path& records,
                                                    const fs::path& fstab) {
  const auto drive = unmounted_drive(records, fstab);
  if (!drive) return std::nullopt;
  return drive->told(drive->command.empty() ? texts::kLaunchRecordsUnmountedUnplugged
                                            : texts::kLaunchRecordsUnmounted);
}

StartRefusal relative_data_dir_refusal(const std::string& value,
                                       const std::optional<fs::path>& home) {
  // What a shell would have made of it: ~ and $HOME name the player's home.
  std::optional<fs::path> absolute;
  for (const std::string_view lead : {"~", "$HOME", "${HOME}"}) {
    if (!home || !value.starts_with(lead)) continue;
    const std::string_view rest = std::string_view(value).substr(lead.size());
    if (!rest.empty() && rest.front() != '/') continue;
    absolute = (*home / fs::path(std::string(rest)).relative_path()).lexically_normal();
    if (absolute->has_relative_path() && !absolute->has_filename())
      absolute = absolute->parent_path();
    break;
  }
  const std::string shown = path_text_lossy(fs::path(value));
  const std::string told = absolute ? path_text_lossy(*absolute) : "";
  const auto text = [&](std::string_view form) {
    return fill_text(form, {{"value", shown}, {"absolute", told}});
  };
  std::vector<std::string> paths{shown};
  if (!absolute) {
    return start_refusal(text(texts::kStartupDataDirRelativeUntold),
                         text(texts::kStartupDataDirRelativeUntoldVi), {}, std::move(paths));
  }
  paths.push_back(told);
  return start_refusal(text(texts::kStartupDataDirRelative), text(texts::kStartupDataDirRelativeVi),
                       {}, std::move(paths));
}

StartRefusal stuck_entry_refusal(const fs::path& root, const fs::path& at, int error) {
  const std::string path = path_text_lossy(at);
  const std::string folder = path_text_lossy(root);
  if (error == EBUSY) {
    const std::string command =
        fill_text(texts::kStartupCommandUnmount, {{"path", shell_word(path)}});
    const auto text = [&](std::string_view form) {
      return fill_text(form, {{"folder", folder}, {"path", path}, {"command", command}});
    };
    return start_refusal(text(texts::kStartupEntryMounted), text(texts::kStartupEntryMountedVi),
                         {command}, {folder, path});
  }
  const auto text = [&](std::string_view form) {
    return fill_text(form, {{"folder", folder}, {"path", path}, {"reason", os_error_text(error)}});
  };
  return start_refusal(text(texts::kStartupEntryStuck), text(texts::kStartupEntryStuckVi), {},
                       {folder, path});
}

std::string launch_records_refusal(const fs::path& records, const WalkStop& stop, int error) {
  if (error == ENOTDIR && stop.at.empty() && stop.unmade.empty()) {
    if (const fs::path in = first_not_a_folder(records); !in.empty())
      return not_a_folder_told(records, in);
  }
  const fs::path aside = stop.anothers && stop.sought ? lasting_aside_name(stop.at) : fs::path();
  return refusal(kLaunchRecords, records, stop, error, aside, records_needing_root(records),
                 shell_word(player_name()))
      .text;
}

std::string launch_records_unusable(const fs::path& records, int error) {
  return fill_text(texts::kLaunchRecordsUnusable, {{"folder", path_text_lossy(records)},
                                                   {"reason", launch_records_reason(error)}});
}

}  // namespace ov
