// Where the machine mounts drives, and what a drive mounted there came from: so that a data folder
// on a drive that is not mounted is never made on the system disk in the drive's place, and a
// drive mounted again for the player comes from what it was mounted from.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// One line of /etc/fstab: what is mounted (a device, UUID=…, LABEL=…, an image) and where.
struct FstabEntry {
  std::string spec;
  std::filesystem::path mount_point;
  std::string type;
};

// The lines of an fstab text that mount something at a folder (swap and comments left out), their
// fields unescaped (\040 for a blank).
std::vector<FstabEntry> fstab_entries(std::string_view fstab);

// A place on a path where a drive is mounted: udisks2's /media/<account>/<drive> and
// /run/media/<account>/<drive> (`drive` the drive's label or id, as udisks2 names the folder), or
// a mount point /etc/fstab names (`drive` its spec as written there).
struct DrivePlace {
  std::filesystem::path at;
  std::string drive;
  bool in_fstab = false;
};

// The drive places on the absolute, lexically normal path `path` (itself included), the
// shallowest first.
std::vector<DrivePlace> drive_places_on(const std::filesystem::path& path,
                                        const std::vector<FstabEntry>& fstab);

// The first place where a drive is mounted and none is now, on the way to the folder `folder`
// (absolute) where its first missing part `first_missing` would be made: a place at or below
// that part (so missing), or one above it that is no mount point now. nullopt when every drive
// place on the way holds a drive, or there is none. `fstab` as fstab_entries reads it.
std::optional<DrivePlace> unmounted_drive_place(const std::filesystem::path& folder,
                                                const std::filesystem::path& first_missing,
                                                const std::vector<FstabEntry>& fstab);

// The folder the data folder at the absolute path `folder` would be made down from: its first
// missing part, on the way as the system names it now (links on the existing part followed), and
// the whole way so named. nullopt when nothing is missing, or when what stands on the way cannot
// be looked at (the walk to it then tells why).
struct MissingWay {
  std::filesystem::path first_missing;
  std::filesystem::path whole;
};
std::optional<MissingWay> missing_way(const std::filesystem::path& folder);

// The device node of the drive a place names, where the machine knows it now (the drive is
// plugged in): udisks2's folder name as a label, else as a file system id; an fstab spec as a
// device path, UUID=, LABEL=, PARTUUID= or PARTLABEL=. Looked up in `dev` (/dev): its
// disk/by-label, disk/by-uuid … links, as udev names them, resolved to the device itself.
std::optional<std::string> drive_device(const DrivePlace& place,
                                        const std::filesystem::path& dev = "/dev");

// The image a loop device is attached to, when the device goes with the drive's unmount (mount
// -o loop attaches it so): mounting the device again then fails, and the image must be mounted.
// `offset` and `size_limit` as the device was attached with (0 for none). Read from `sys`
// (/sys/block/loopN/loop); nullopt for any other device, or an image no longer there.
struct LoopImage {
  std::string image;
  std::uint64_t offset = 0;
  std::uint64_t size_limit = 0;
};
std::optional<LoopImage> loop_image_of(std::string_view device,
                                       const std::filesystem::path& sys = "/sys");

// udev's form of a label in a /dev/disk/by-label link's name: every byte outside the plain ASCII
// letters and digits, "#+-.:=@_" and valid UTF-8 as \xHH.
std::string udev_encoded(std::string_view label);

}  // namespace ov
