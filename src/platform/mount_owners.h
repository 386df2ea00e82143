// File systems that keep no owners or modes of their own: FAT (vfat, msdos), exFAT and NTFS,
// the drive a dual-boot player shares with Windows. Every entry there shows the owner and the
// mode the mount gives (the mounting player and 0777 as the desktop mounts NTFS through ntfs-3g,
// or what fstab's uid=, umask= say), which tell nothing about who wrote it.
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
};

// The mount with id `mount_id` in a mountinfo text; without an id (a kernel that gives none),
// the last mount of device `dev`, which is the one on top.
std::optional<MountEntry> find_mount_entry(std::string_view mountinfo,
                                           std::optional<std::uint64_t> mount_id, dev_t dev);

// Whether a FUSE mount is served by a driver of one of these file systems: ntfs-3g (and
// lowntfs-3g) or exfat-fuse. Both mount a disk as "fuseblk" and name no subtype; ntfs-3g mounts
// an image file as "fuse", which only the file system itself then tells apart
// (`answers_as_ntfs`: it answers ntfs-3g's own attributes). Any other FUSE file system (sshfs,
// rclone, bindfs …) keeps the owners it shows, as a Linux one does.
bool fuse_mount_shows_mount_owners(const MountEntry& mount, bool answers_as_ntfs);

// Whether the file system that holds the open descriptor (any kind, O_PATH included) shows the
// mount's owners and modes: judged by the file system's type (fstatfs) and, for FUSE, by the
// descriptor's own mount. False when it cannot be told.
bool shows_mount_owners(int fd);

}  // namespace ov
