/*
 * Decides how the owners and modes shown by the file system that holds a descriptor are to be
 * read, and which type would mount its drive again with the same driver. mount_owners starts from
 * fstatfs's magic number: kernel FAT, exFAT and NTFS drives answer Mounts at once, and FUSE goes
 * on to the descriptor's own line in /proc/self/mountinfo. That line is found by statx's mount id,
 * or by device number when the kernel gives no id, and is parsed into a MountEntry. Its user_id=
 * tells whether root or the player made the mount; its type, plus an xattr probe for ntfs-3g
 * images, tells whether the driver shows owners of its own.
 */
#include "platform/mount_owners.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <array>
#include <vector>

#include "core/ascii.h"
#include "core/file_io.h"

namespace ov {
namespace {

// The kernel's NTFS drivers name no constant of their own in its headers: the ntfs3 driver
// marks its file systems "ntfs" in ASCII, the older read-only driver "NTFS".
constexpr std::uint32_t kNtfs3Magic = 0x7366746e;
constexpr std::uint32_t kNtfsMagic = 0x5346544e;

// ntfs-3g answers these for every file and folder it serves.
bool answers_as_ntfs(int fd) {
  // The descriptor is reached through its /proc/self/fd link, which leads to the open file itself.
  // Only a value of exactly four bytes counts as yes; any failure, including a value too large for
  // the buffer, answers false.
  const std::string at = std::string("/proc/self/fd/").append(std::to_string(fd));
  std::array<unsigned char, 4> attributes{};
  return ::getxattr(at.c_str(), "system.ntfs_attrib_be", attributes.data(), attributes.size()) ==
         static_cast<ssize_t>(attributes.size());
}

// The account named by the one user_id= among a mount's super options.
std::optional<uid_t> user_id_in(std::string_view options) {
  std::optional<uid_t> found;
  bool seen = false;
  while (!options.empty()) {
    const size_t comma = options.find(',');
    const std::string_view option = options.substr(0, comma);
    options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
    constexpr std::string_view kKey = "user_id=";
    if (!option.starts_with(kKey)) continue;
    // A second user_id= makes the maker unknown even when the first one parsed, so
    // "user_id=0,user_id=1000" gives nullopt.
    if (seen) return std::nullopt;
    seen = true;
    const auto value = canonical_decimal(option.substr(kKey.size()));
    // A value that canonical_decimal rejects, or one not below the largest uid_t, leaves found
    // empty, but the key still counts as seen.
    if (value && *value < static_cast<uid_t>(-1)) found = static_cast<uid_t>(*value);
  }
  return found;
}

MountOwners fuse_mount_owners(int fd, uid_t player) {
  const auto mount = mount_entry_of(fd);
  // A line that cannot be found, or a maker that is neither root nor the player, gives
  // AnotherAccounts before the driver is looked at.
  if (!mount || !fuse_mount_made_by_root_or(*mount, player)) return MountOwners::AnotherAccounts;
  return fuse_mount_shows_mount_owners(*mount, answers_as_ntfs(fd)) ? MountOwners::Mounts
                                                                    : MountOwners::Entries;
}

}  // namespace

std::string mount_table_unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape needs a backslash and three octal digits after it. Anything else, including a
    // backslash too near the end, is copied as it stands, so "a\040b" becomes "a b".
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digit = [](char c) { return c >= '0' && c <= '7'; };
      if (digit(field[i + 1]) && digit(field[i + 2]) && digit(field[i + 3])) {
        out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                        (field[i + 3] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::optional<MountEntry> mount_entry_of(int fd) {
  struct statx sx {};
  // statx is asked of the descriptor itself (empty path) without triggering an automount. A kernel
  // that leaves STATX_MNT_ID out of the mask leaves mount_id empty, and the search then goes by
  // device number.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0) return std::nullopt;
  std::optional<std::uint64_t> mount_id;
  if ((sx.stx_mask & STATX_MNT_ID) != 0) mount_id = sx.stx_mnt_id;
  // A machine with a great many mounts still fits.
  const LimitedRead table = read_file_limited("/proc/self/mountinfo", 16u << 20);
  if (!table.ok) return std::nullopt;
  return find_mount_entry(table.bytes, mount_id, makedev(sx.stx_dev_major, sx.stx_dev_minor));
}

std::optional<MountEntry> find_mount_entry(std::string_view mountinfo,
                                           std::optional<std::uint64_t> mount_id, dev_t dev) {
  std::optional<MountEntry> found;
  while (!mountinfo.empty()) {
    const size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
    // <id> <parent> <major>:<minor> <root> <mount point> <options> [optional fields…] - <fstype>
    // <source> <super options>
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < line.size();) {
      const size_t space = line.find(' ', at);
      const size_t stop = space == std::string_view::npos ? line.size() : space;
      fields.push_back(line.substr(at, stop - at));
      at = stop + 1;
    }
    // Optional fields start at index 6 and run up to the lone "-". A line with fewer than six
    // fields, or without a type and a source after the dash, is skipped; the super options at
    // dash+3 may be missing.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 6 || dash + 2 >= fields.size()) continue;
    bool matches = false;
    if (mount_id) {
      matches = canonical_decimal(fields[0]) == mount_id;
    } else {
      const std::string_view device = fields[2];
      const size_t colon = device.find(':');
      if (colon == std::string_view::npos) continue;
      const auto major_number = canonical_decimal(device.substr(0, colon));
      const auto minor_number = canonical_decimal(device.substr(colon + 1));
      matches = major_number && minor_number && *major_number == major(dev) &&
                *minor_number == minor(dev);
    }
    if (!matches) continue;
    found =
        MountEntry{mount_table_unescaped(fields[dash + 1]), mount_table_unescaped(fields[dash + 2]),
                   dash + 3 < fields.size() ? user_id_in(fields[dash + 3]) : std::nullopt,
                   mount_table_unescaped(fields[4])};
    // With an id, the first match is the mount. By device, each later match overwrites the earlier
    // one, so the last line wins.
    if (mount_id) break;
  }
  return found;
}

bool fuse_mount_shows_mount_owners(const MountEntry& mount, bool answers_as_ntfs) {
  const std::string_view type = mount.fstype;
  const size_t dot = type.find('.');
  // The type splits at its first dot. "fuse.sshfs" gives base "fuse" and subtype "sshfs", which
  // ends in false below; plain "fuseblk" has an empty subtype.
  const std::string_view base = type.substr(0, dot);
  const std::string_view subtype = dot == std::string_view::npos ? "" : type.substr(dot + 1);
  if (base != "fuse" && base != "fuseblk") return false;
  for (const char* driver : {"ntfs-3g", "lowntfs-3g", "ntfs", "exfat", "exfat-fuse"}) {
    if (subtype == driver) return true;
  }
  if (!subtype.empty()) return false;
  // A FUSE driver of a disk: ntfs-3g's and exfat-fuse's way of mounting one.
  if (base == "fuseblk") return true;
  // An image file mounted through ntfs-3g.
  return !mount.source.empty() && mount.source.front() == '/' && answers_as_ntfs;
}

std::string remount_type(const MountEntry& mount, bool answers_as_ntfs) {
  const std::string_view type = mount.fstype;
  for (const char* kernel : {"ntfs3", "exfat", "vfat", "msdos"}) {
    if (type == kernel) return kernel;
  }
  // The legacy kernel name becomes "ntfs3"; below, "fuse.ntfs" becomes "ntfs-3g".
  if (type == "ntfs") return "ntfs3";
  const size_t dot = type.find('.');
  const std::string_view base = type.substr(0, dot);
  const std::string_view subtype = dot == std::string_view::npos ? "" : type.substr(dot + 1);
  if (base != "fuse" && base != "fuseblk") return {};
  if (subtype == "ntfs-3g" || subtype == "ntfs") return "ntfs-3g";
  if (subtype == "lowntfs-3g") return "lowntfs-3g";
  if (subtype == "exfat" || subtype == "exfat-fuse") return "exfat-fuse";
  if (!subtype.empty()) return {};
  if (answers_as_ntfs) return "ntfs-3g";
  // exfat-fuse names no subtype either; any other driver of a disk is not one of these.
  return base == "fuseblk" ? "exfat-fuse" : "";
}

std::string remount_type_of(int fd, const MountEntry& mount) {
  return remount_type(mount, answers_as_ntfs(fd));
}

bool fuse_mount_made_by_root_or(const MountEntry& mount, uid_t player) {
  // A missing user_id (none, or more than one) answers false, as does any uid other than 0 or the
  // player's.
  return mount.user_id && (*mount.user_id == 0 || *mount.user_id == player);
}

MountOwners mount_owners(int fd, uid_t player) {
  struct statfs fs {};
  // A negative descriptor or a failed fstatfs counts as Entries, not as another account's mount.
  if (fd < 0 || ::fstatfs(fd, &fs) != 0) return MountOwners::Entries;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    // Kernel drivers: only root mounts these.
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case kNtfs3Magic:
    case kNtfsMagic:
      return MountOwners::Mounts;
    case FUSE_SUPER_MAGIC:
      return fuse_mount_owners(fd, player);
    default:
      return MountOwners::Entries;
  }
}

}  // namespace ov
