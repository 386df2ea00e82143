// How the data folder is reached from the file system's root, and the refusals when it cannot be
// taken as the player's own.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/fill_text.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/player_texts.h"
#include "platform/data_folder/parts.h"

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

// The player's account name, as chown takes it (the number where the account has none).
std::string player_name() {
  const uid_t uid = ::geteuid();
  return system_account_book().user_name(uid).value_or(std::to_string(uid));
}

// The texts of one language.
struct RefusalTexts {
  std::string_view link, open, writable, root, anothers, anothers_as_root, in_anothers, open_way,
      drive, drive_image, root_unmade, not_made, failed;
};

constexpr RefusalTexts kEnglish{
    texts::kStartupDataFolderLink,       texts::kStartupDataFolderOpen,
    texts::kStartupDataFolderWritable,   texts::kStartupDataFolderRoot,
    texts::kStartupDataFolderAnothers,   texts::kStartupDataFolderAnothersAsRoot,
    texts::kStartupDataFolderInAnothers, texts::kStartupDataFolderOpenWay,
    texts::kStartupDataFolderDrive,      texts::kStartupDataFolderDriveImage,
    texts::kStartupDataFolderRootUnmade, texts::kStartupDataFolderNotMade,
    texts::kStartupDataFolderFailed,
};

constexpr RefusalTexts kVietnamese{
    texts::kStartupDataFolderLinkVi,       texts::kStartupDataFolderOpenVi,
    texts::kStartupDataFolderWritableVi,   texts::kStartupDataFolderRootVi,
    texts::kStartupDataFolderAnothersVi,   texts::kStartupDataFolderAnothersAsRootVi,
    texts::kStartupDataFolderInAnothersVi, texts::kStartupDataFolderOpenWayVi,
    texts::kStartupDataFolderDriveVi,      texts::kStartupDataFolderDriveImageVi,
    texts::kStartupDataFolderRootUnmadeVi, texts::kStartupDataFolderNotMadeVi,
    texts::kStartupDataFolderFailedVi,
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

// A command the player is told to run, on the folder at `path`.
std::string command(std::string_view form, const fs::path& path, const fs::path& aside = {}) {
  return fill_text(form, {{"user", shell_word(player_name())},
                          {"path", shell_word(path_text_lossy(path))},
                          {"aside", shell_word(path_text_lossy(aside))}});
}

// The refusal for what lies on a drive mounted for another account.
std::string drive_refusal(const RefusalTexts& texts, const std::string& folder,
                          const fs::path& path, const WalkStop& stop) {
  const std::string mount =
      shell_word(stop.mount_point.empty() ? path_text_lossy(path) : stop.mount_point);
  const bool device = stop.mount_source.starts_with("/dev/");
  return fill_text(device ? texts.drive : texts.drive_image,
                   {{"folder", folder},
                    {"path", path_text_lossy(path)},
                    {"mount", mount},
                    {"device", shell_word(stop.mount_source)}});
}

// What the player reads when the data folder at `root` could not be taken: what stands where the
// walk stopped (or where it could not make a folder), and a fix that works there. `aside`: the
// name another account's data folder is told to be moved aside to.
std::string refusal(const RefusalTexts& texts, const fs::path& root, const WalkStop& stop,
                    int error, const fs::path& aside) {
  const std::string folder = path_text_lossy(root);
  const std::string reason = os_error_text(error);
  if (!stop.unmade.empty()) {
    const fs::path missing = stop.unmade_in / stop.unmade;
    const std::string in = path_text_lossy(stop.unmade_in);
    if (stop.drive_for_another) return drive_refusal(texts, folder, stop.unmade_in, stop);
    if (stop.anothers) return fill_text(texts.in_anothers, {{"folder", folder}, {"path", in}});
    if (stop.roots && error == EACCES) {
      return fill_text(texts.root_unmade,
                       {{"folder", folder},
                        {"path", in},
                        {"missing", path_text_lossy(missing)},
                        {"command", command(texts::kStartupCommandMake, missing)}});
    }
    return fill_text(
        texts.not_made,
        {{"folder", folder}, {"missing", path_text_lossy(missing)}, {"reason", reason}});
  }
  if (stop.at.empty()) return fill_text(texts.failed, {{"folder", folder}, {"reason", reason}});
  const std::string at = path_text_lossy(stop.at);
  if (stop.link) return fill_text(texts.link, {{"folder", folder}, {"path", at}});
  if (stop.drive_for_another) return drive_refusal(texts, folder, stop.at, stop);
  if (stop.roots && stop.sought) {
    // Root's folder is given to the player, and closed to others where it is open: the next
    // start takes it then.
    return fill_text(texts.root, {{"folder", folder},
                                  {"path", at},
                                  {"command", command(stop.open ? texts::kStartupCommandGiveAndClose
                                                                : texts::kStartupCommandGive,
                                                      stop.at)}});
  }
  if (stop.anothers && stop.sought && !stop.mount_root) {
    // Another account's folder is moved aside whole: nothing of that account's becomes the
    // player's. The player can rename it only in a folder of the player's own.
    if (stop.movable) {
      return fill_text(texts.anothers,
                       {{"folder", folder},
                        {"path", at},
                        {"command", command(texts::kStartupCommandMoveAside, stop.at, aside)}});
    }
    return fill_text(
        texts.anothers_as_root,
        {{"folder", folder},
         {"path", at},
         {"command", command(texts::kStartupCommandMoveAsideAndMake, stop.at, aside)}});
  }
  // Nothing is told to run on a folder of another account's, or on one of root's that other
  // accounts share.
  if (stop.anothers) return fill_text(texts.in_anothers, {{"folder", folder}, {"path", at}});
  if (stop.players_but_open) {
    return fill_text(texts.open, {{"folder", folder}, {"path", at}, {"command", shell_word(at)}});
  }
  // Root's folder on the way, or one named where its folder cannot be told ("/"): left alone.
  if (stop.roots) {
    return fill_text(stop.open ? texts.open_way : texts.in_anothers,
                     {{"folder", folder}, {"path", at}});
  }
  return fill_text(texts.writable, {{"folder", folder}, {"path", at}});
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
  UniqueFd folder(open_checked_path(absolute, rule, &stop));
  if (folder.valid()) return folder;
  const int error = errno;
  // A check that stopped says where, as does a folder that could not be made; any other failure
  // is the system's.
  if (error != EPERM && error != ELOOP && stop.unmade.empty()) stop = {};
  return os_failure(error);
}

StartRefusal data_folder_refusal(const fs::path& root, const WalkStop& stop, int error) {
  // One name in both languages.
  const fs::path aside = stop.anothers && stop.sought ? aside_name(stop.at) : fs::path();
  return start_refusal(refusal(kEnglish, root, stop, error, aside),
                       refusal(kVietnamese, root, stop, error, aside));
}

std::string stuck_entry_refusal(const fs::path& root, const fs::path& at, int error,
                                bool in_vietnamese) {
  const std::string path = path_text_lossy(at);
  const std::string folder = path_text_lossy(root);
  if (error == EBUSY) {
    return fill_text(in_vietnamese ? texts::kStartupEntryMountedVi : texts::kStartupEntryMounted,
                     {{"folder", folder}, {"path", path}, {"command", shell_word(path)}});
  }
  return fill_text(in_vietnamese ? texts::kStartupEntryStuckVi : texts::kStartupEntryStuck,
                   {{"folder", folder}, {"path", path}, {"reason", os_error_text(error)}});
}

}  // namespace ov
