// The folders the launcher and its engine keep inside the data folder (`runtime` and each engine
// folder in it, the bridge folders, `engine`, `quarantine` and each clean-up's folder in it,
// `cache`) are the player's own by the data folder's rule. What the launcher uses, writes or
// removes there it reaches only through folders judged so, from the data folder down, each held
// open as it was judged. Whatever else stands at such a name (a folder another account made, or
// one left open to others while the data folder was, a link, a file) was not made by the
// player's launcher: it is set aside as it is, under `<name>.set-aside-<n>`, and nothing is ever
// used, read, written or removed through it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"
#include "core/unique_fd.h"
#include "platform/account_rule.h"

namespace ov {

// The data folder at `root` judged as at start (open_data_folder's rule: the player's own, and
// every folder on its way the player's or root's, sticky where others can write it), nothing
// made: an O_PATH descriptor, or the refusal naming where the check stopped (not_own_text), or the
// system's text.
Result<UniqueFd> open_judged_data_folder(const std::filesystem::path& root, AccountRule& accounts);

// A folder itself (not a link to one), of the player's own by the data folder's rule: owned by
// the player, and no other account can write it (AccountRule).
bool is_private_folder(AccountRule& accounts, const struct stat& st, int fd);

// Why what stood at a name was set aside, as the data folder's log words it (one token each).
inline constexpr const char* kAsideAnotherOwner = "another_account_owns_it";
inline constexpr const char* kAsideOthersCanWrite = "other_accounts_can_write_it";
inline constexpr const char* kAsideLink = "a_link";
inline constexpr const char* kAsideNotAFile = "not_a_regular_file";
inline constexpr const char* kAsideNotAFolder = "not_a_folder";
inline constexpr const char* kAsideNotMadeHere = "not_made_by_this_launcher";

// One entry set aside: its name in its folder, the name it has now, and why (a kAside… token).
struct SetAside {
  std::string name;
  std::string aside;
  const char* why = kAsideNotAFolder;
};
// Told of each entry set aside (for the log); may be empty.
using AsideNote = std::function<void(const SetAside&)>;

// Why what `st` describes (looked at without following a link; `fd` an O_PATH descriptor of it)
// is not a folder of the player's own, or nullptr when it is one.
const char* folder_fault(AccountRule& accounts, const struct stat& st, int fd);

// Sets what stands at `name` in the folder open as `dirfd` aside, as it is, with what it holds,
// under the first free name `<name>.set-aside-<n>` counting from `n` (never over an entry there);
// `aside` learns the name. The system's failure otherwise, its number kept (EBUSY for a mount
// point, which cannot be moved).
Status set_aside_entry(int dirfd, const std::string& name, std::int64_t n,
                       std::string* aside = nullptr);

// A number to count set-aside names from: the clock, so that names seldom meet.
std::int64_t set_aside_number();

// What open_private_folder does where nothing stands at the name.
enum class WhenMissing { Make, Fail };

// The folder `name` in the folder open as `parent` (one judged so itself), open to read and to
// work in (O_RDONLY, close-on-exec): the folder there when it is the player's own; where nothing
// is there, one made for the player alone (0700), or the system's "No such file or directory"
// (WhenMissing::Fail). Anything else at the name is set aside first. `shown` is the path a
// refusal names. The failures: the system's text when the set-aside or the making fails (its
// number kept), or not_own_text(NotPlainFolder, shown) when the folder made does not show as the
// player's own (a drive whose owners are the mount's, showing another). `note` hears of what was
// set aside.
Result<UniqueFd> open_private_folder(int parent, const std::string& name,
                                     const std::filesystem::path& shown, AccountRule& accounts,
                                     WhenMissing missing = WhenMissing::Make,
                                     const AsideNote& note = {});

// The folder at `relative` below the data folder at `data_root`, the data folder and each folder
// on the way down judged as above (open_judged_data_folder, then open_private_folder step by
// step).
Result<UniqueFd> open_private_folder(const std::filesystem::path& data_root,
                                     const std::filesystem::path& relative, AccountRule& accounts,
                                     WhenMissing missing = WhenMissing::Make);

// Removes the folder `name` in the folder open as `parent` (judged so itself), with what it
// holds, as far as it is the player's own: a folder is entered only when it is a folder of the
// player's own (is_private_folder), a file or a link removed only when the player owns it, and no
// link is followed. A tree another account could write into, or moved in while it could, is
// judged at every level, so what is not the player's stays, with the folders that hold it.
// True once `name` is gone.
bool remove_private_folder(int parent, const std::string& name, AccountRule& accounts);

// The bridge folder `name` (bridge-<launcher pid>) in the data folder open as `data_folder`: the
// one this launcher process made there for an earlier engine while it stands at its name closed
// to other accounts (0700; on a drive whose modes are the mount's, the owner it shows tells),
// else one made afresh so. Whatever else stands at the name (a folder an earlier launcher with
// the same process id left, even the player's own, a link, a folder planted while the data
// folder was open to others) is set aside, numbered from `now_ns`, and told to `note`. The
// folders made are held open here for the life of the process: a held folder keeps its inode
// number even once removed, so nothing made later at the name can pass for one.
Result<UniqueFd> open_bridge_folder(int data_folder, const std::string& name,
                                    const std::filesystem::path& shown, AccountRule& accounts,
                                    std::int64_t now_ns, const AsideNote& note = {});

// Whether `path` still names, with no link, a bridge folder this process made.
bool is_made_bridge_folder(const std::filesystem::path& path);

}  // namespace ov
