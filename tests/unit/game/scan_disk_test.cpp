#include "game/scan_disk.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

// A sysfs tree as the kernel lays it out: devices under devices/, reached through the links of
// dev/block (by number) and class/block (by name); a partition's queue is its disk's.
TEST(DeviceIsRotational, FromSysfsAndTheMountTable) {
  TempDir dir;
  const fs::path sys = dir.path() / "sys";
  write_file(sys / "devices/pci0/block/sda/queue/rotational", "1\n");
  write_file(sys / "devices/pci0/block/sda/sda2/partition", "2\n");
  write_file(sys / "devices/pci0/block/nvme0n1/queue/rotational", "0\n");
  write_file(sys / "devices/pci0/block/nvme0n1/nvme0n1p1/partition", "1\n");
  write_file(sys / "devices/virtual/block/dm-0/queue/rotational", "1\n");
  fs::create_directories(sys / "dev/block");
  fs::create_directories(sys / "class/block");
  fs::create_symlink("../../devices/pci0/block/sda", sys / "dev/block/8:0");
  fs::create_symlink("../../devices/pci0/block/sda/sda2", sys / "dev/block/8:2");
  fs::create_symlink("../../devices/pci0/block/nvme0n1/nvme0n1p1", sys / "dev/block/259:1");
  fs::create_symlink("../../devices/pci0/block/sda/sda2", sys / "class/block/sda2");
  fs::create_symlink("../../devices/virtual/block/dm-0", sys / "class/block/dm-0");
  const fs::path mountinfo = dir.path() / "mountinfo";
  write_file(mountinfo,
             "22 1 0:31 / / rw,relatime shared:1 - btrfs /dev/sda2 rw,space_cache=v2\n"
             "23 22 0:32 / /tmp rw,nosuid shared:2 - tmpfs tmpfs rw\n"
             "24 22 0:33 /@games /games rw master:3 shared:4 - btrfs /dev/dm-0 rw\n"
             "25 22 0:34 / /net rw - nfs server:/export rw\n");

  struct Case {
    const char* name;
    dev_t device;
    bool rotational;
  } cases[] = {
      {"a whole spinning disk", makedev(8, 0), true},
      {"a partition, by its disk's queue", makedev(8, 2), true},
      {"a solid-state partition", makedev(259, 1), false},
      {"btrfs, traced through the mount table", makedev(0, 31), true},
      {"a mapped device, by its name", makedev(0, 33), true},
      {"tmpfs has no device", makedev(0, 32), false},
      {"a network file system", makedev(0, 34), false},
      {"a number nobody knows", makedev(9, 9), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(device_is_rotational(c.device, sys, mountinfo), c.rotational) << c.name;
  EXPECT_FALSE(device_is_rotational(makedev(8, 0), dir.path() / "no-sys", mountinfo));
}

TEST(OnRotationalDisk, AFolderThatIsNotThereIsNotRotational) {
  TempDir dir;
  EXPECT_FALSE(on_rotational_disk(dir.path() / "missing"));
}

}  // namespace
}  // namespace ov
