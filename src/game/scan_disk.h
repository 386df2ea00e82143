// Which kind of disk holds the game folder: the scan keeps to one reader on a spinning disk,
// where several readers would only make the head seek between files.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace ov {

// True when the block device holding `folder` reports itself rotational. Anything that cannot
// be told (no block device behind the file system, an unreadable sysfs) counts as not
// rotational.
bool on_rotational_disk(const std::filesystem::path& folder);

// The lookup for one device number against a given sysfs root and mount table, so tests can
// hand in fixture trees. A file system without a device number of its own (btrfs, for one)
// is traced through the mount table to the device it was mounted from.
bool device_is_rotational(dev_t device, const std::filesystem::path& sys_root,
                          const std::filesystem::path& mountinfo);

}  // namespace ov
