// File systems that keep no owners or modes of their own: FAT (vfat, msdos), exFAT and NTFS,
// the drive a dual-boot player shares with Windows. Every entry there shows the owner and the
// mode the mount gives (the mounting player and 0777 as the desktop mounts NTFS through ntfs-3g,
// or what fstab's uid=, umask= say), which tell nothing about who wrote it.
//
// A FUSE mount is judged by who made it as well: Debian and Ubuntu install ntfs-3g setuid root,
// so any account can mount an image of its own anywhere it may write, showing whatever owner and
// mode it likes (-o uid=<player>,umask=…). Only a mount that root (udisks, fstab) or the player
// made is taken at its word.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

// What a line of /proc/self/mountinfo says of one mount.
struct MountEntry {
  std::string fstype;  // "ext4", "fuseblk", "fuse.sshfs" (FUSE: its driver's subtype after ".")
  std::string source;  // the device, image or address it was mounted from, unescaped
  // FUSE: the account that made the mount (its super options' user_id=); nullopt where there is
  // none, or more than one.
  std::optional<uid_t> user_id = std::nullopt;
  std::string mount_point = {};  // where it is mounted, unescaped
};

// How the owners and modes that a file system shows are to be read.
enum class MountOwners {
  Entries,  // each entry's own: a Linux file system, or a FUSE one root or the player made
            // that keeps them (sshfs, rclone …)
  Mounts,   // the mount's (FAT, exFAT, NTFS) on a drive root or the player mounted
  // A FUSE mount another account made, or one whose maker cannot be told: its driver shows
  // what that account asked for, and that account can change what is there at will. Nothing
  // on it is the player's.
  AnotherAccounts,
};

// A field of a mount table (mountinfo, fstab) as it reads unescaped: both write a blank, a tab, a
// line feed and a backslash as \ and three octal digits.
std::string mount_table_unescaped(std::string_view field);

// The mount with id `mount_id` in a mountinfo text; without an id (a kernel that gives none),
// the last mount of device `dev`, which is the one on top.
std::optional<MountEntry> find_mount_entry(std::string_view mountinfo,
                                           std::optional<std::uint64_t> mount_id, dev_t dev);

// The line of the mount that holds the open descriptor (any kind, O_PATH included), read from
// /proc/self/mountinfo; nullopt when it cannot be read.
std::optional<MountEntry> mount_entry_of(int fd);

// Whether a FUSE mount is served by a driver of one of these file systems: ntfs-3g (and
// lowntfs-3g) or exfat-fuse. Both mount a disk as "fuseblk" and name no subtype; ntfs-3g mounts
// an image file as "fuse", which only the file system itself then tells apart
// (`answers_as_ntfs`: it answers ntfs-3g's own attributes). Any other FUSE file system (sshfs,
// rclone, bindfs …) keeps the owners it shows, as a Linux one does.
bool fuse_mount_shows_mount_owners(const MountEntry& mount, bool answers_as_ntfs);

// The type that mounts the drive of `mount` again through the driver it is mounted with now, as
// mount(8) takes it after -t, so that mount picks no other driver: "ntfs3", "exfat", "vfat",
// "msdos", "ntfs-3g", "lowntfs-3g" or "exfat-fuse". The kernel's legacy "ntfs" is told as
// "ntfs3": a kernel from 6.9 on mounts that name read-only. A FUSE drive of a disk that names no
// driver is ntfs-3g's when it answers ntfs-3g's own attributes (`answers_as_ntfs`), else
// exfat-fuse's. Empty where the table tells no such drive.
std::string remount_type(const MountEntry& mount, bool answers_as_ntfs);
// The same for the drive that holds the open descriptor, asked of the drive itself where the
// table alone cannot tell.
std::string remount_type_of(int fd, const MountEntry& mount);

// Whether root or `player` made a FUSE mount; false when its maker cannot be told.
bool fuse_mount_made_by_root_or(const MountEntry& mount, uid_t player);

// How the file system that holds the open descriptor (any kind, O_PATH included) shows owners
// and modes to `player`: judged by the file system's type (fstatfs) and, for FUSE, by the
// descriptor's own mount (its maker and its driver). A FUSE mount whose line cannot be read
// counts as another account's; any other file system that cannot be told, as Entries.
MountOwners mount_owners(int fd, uid_t player);

}  // namespace ov
