/*
 * Checks the helpers that tell which drive a game folder depends on, using fstab text and the
 * udisks2 folders under /media and /run/media. The fstab entries parsed from kFstab feed the place
 * lookups. unmounted_drive_place then uses those places, together with the first missing part of a
 * folder as missing_way finds it, to tell whether a folder is missing because its drive is not
 * mounted. drive_device and loop_image_of take the folder to search as an argument, so these tests
 * build that tree inside a temporary folder.
 */
#include "platform/drive_places.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/platform/mounted_entry.h"
#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

// What a machine with a second disk, a stick and an image in its fstab has there.
constexpr const char* kFstab =
    "# /etc/fstab: static file system information.\n"
    "UUID=3f1c-aa /               ext4    errors=remount-ro 0       1\n"
    "UUID=77aa    none            swap    sw              0       0\n"
    "  LABEL=OVDATA\t/mnt/Game\\040Drive  ntfs3  uid=1000,noauto 0 0\n"
    "/dev/sdc1 /srv/games/ exfat defaults\n"
    "/home/rex/disk.img /mnt/image ntfs-3g loop 0 0\n"
    "tmpfs /tmp tmpfs defaults\n"
    "broken-line-without-fields\n"
    "relative here ext4\n";

// Only lines with at least three fields and an absolute mount point are kept, so the comment, the
// swap line at "none", the one-field line and the relative one are dropped. Order is kept, "\040"
// becomes a space and a trailing slash is trimmed, so "/srv/games/" reads as "/srv/games".
TEST(DrivePlaces, FstabsLinesThatMountAFolder) {
  const auto entries = fstab_entries(kFstab);
  std::vector<std::string> seen;
  for (const auto& e : entries)
    seen.push_back(e.spec + " " + e.mount_point.string() + " " + e.type);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "UUID=3f1c-aa / ext4", "LABEL=OVDATA /mnt/Game Drive ntfs3",
                      "/dev/sdc1 /srv/games exfat", "/home/rex/disk.img /mnt/image ntfs-3g",
                      "tmpfs /tmp tmpfs"}));
}

// A udisks2 place is the folder just below the account's folder, named for the drive. An fstab
// place must match whole path parts, so "/mnt/Game Drives/x" does not fall under "/mnt/Game
// Drive". The root mount never counts as a place.
TEST(DrivePlaces, ThePlacesOnAPathWhereDrivesAreMounted) {
  const auto fstab = fstab_entries(kFstab);
  struct Case {
    const char* path;
    std::vector<std::string> places;  // "<at> <drive> <fstab or udisks>"
  } cases[] = {
      {"/media/rex/OVDATA/Ombrevale", {"/media/rex/OVDATA OVDATA udisks"}},
      {"/run/media/rex/Ổ Games/x/y", {"/run/media/rex/Ổ Games Ổ Games udisks"}},
      // The folder of the account's drives alone is no drive's place.
      {"/media/rex", {}},
      {"/mnt/Game Drive/Ombrevale", {"/mnt/Game Drive LABEL=OVDATA fstab"}},
      {"/mnt/Game Drive", {"/mnt/Game Drive LABEL=OVDATA fstab"}},
      {"/mnt/Game Drives/x", {}},
      {"/srv/games/data", {"/srv/games /dev/sdc1 fstab"}},
      // The root is no drive that can be missing.
      {"/home/rex/.local/share/OmbrevaleNative", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    for (const auto& p : drive_places_on(c.path, fstab))
      seen.push_back(p.at.string() + " " + p.drive + (p.in_fstab ? " fstab" : " udisks"));
    EXPECT_EQ(seen, c.places) << c.path;
  }
  // A place fstab names under udisks2's folder is told by fstab's line, and the shallowest first.
  const auto both = drive_places_on(
      "/media/rex/OVDATA/inner/x",
      {{"UUID=1", "/media/rex/OVDATA/inner", "ext4"}, {"LABEL=OV", "/media/rex/OVDATA", "ntfs3"}});
  // Both fstab entries lie on the path, and the one at /media/rex/OVDATA replaces the udisks2
  // reading of that folder, so two places come back, not three, ordered shallowest first.
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].drive, "LABEL=OV");
  EXPECT_TRUE(both[0].in_fstab);
  EXPECT_EQ(both[1].drive, "UUID=1");
}

// The first missing part decides: at or above a drive's place, the drive is not mounted; below
// one fstab names, it is not when no drive is mounted on that place now.
TEST(DrivePlaces, ADriveNotMountedOnTheWayToAMissingFolder) {
  // The fstab mount point exists but holds nothing mounted, which is the "not mounted" case below
  // it.
  TempDir tmp;
  const fs::path games = tmp.path() / "games";
  fs::create_directories(games);
  const std::vector<FstabEntry> fstab{{"LABEL=OVDATA", games, "ntfs3"}};
  struct Case {
    const char* what;
    fs::path folder;
    fs::path first_missing;
    std::optional<fs::path> place;
  } cases[] = {
      {"udisks2's folder of the drive is missing", "/media/rex/OVDATA/Ombrevale",
       "/media/rex/OVDATA", fs::path("/media/rex/OVDATA")},
      {"the account's folder is missing too", "/run/media/rex/OVDATA/Ombrevale", "/run/media",
       fs::path("/run/media/rex/OVDATA")},
      {"in a drive udisks2 mounted, a folder missing", "/media/rex/OVDATA/Ombrevale",
       "/media/rex/OVDATA/Ombrevale", std::nullopt},
      {"fstab's mount point holds no drive", games / "Ombrevale", games / "Ombrevale", games},
      {"fstab's mount point is missing", tmp.path() / "absent" / "data", tmp.path() / "absent",
       std::nullopt},
      {"no drive's place on the way", tmp.path() / "data", tmp.path() / "data", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto place = unmounted_drive_place(c.folder, c.first_missing, fstab);
    ASSERT_EQ(place.has_value(), c.place.has_value()) << c.what;
    if (place) {
      EXPECT_EQ(place->at, *c.place) << c.what;
    }
  }
  // Here the missing part is the mount point itself, so the drive counts as not mounted even
  // though no folder exists to hold it.
  const std::vector<FstabEntry> absent{{"UUID=1", tmp.path() / "absent", "ext4"}};
  EXPECT_TRUE(unmounted_drive_place(tmp.path() / "absent" / "data", tmp.path() / "absent", absent));
  // With a drive mounted there, the folder is made on the drive.
  testing::MountedTmpfs drive(games, "size=64k", 0);
  if (!drive.mounted()) GTEST_SKIP() << "mounting is not allowed here";
  EXPECT_FALSE(unmounted_drive_place(games / "Ombrevale", games / "Ombrevale", fstab));
}

TEST(DrivePlaces, TheWayAMissingFolderWouldBeMadeDown) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "real" / "inside");
  fs::create_symlink(tmp.path() / "real", tmp.path() / "link");
  // Expected paths are canonical because the answer follows links. The temporary folder may itself
  // lie behind one.
  const fs::path real = fs::canonical(tmp.path() / "real");
  struct Case {
    fs::path folder;
    std::optional<fs::path> first_missing;
    fs::path whole;
  } cases[] = {
      {tmp.path() / "real" / "a" / "b", real / "a", real / "a" / "b"},
      // As the system names the way now: the link followed.
      {tmp.path() / "link" / "a" / "b/", real / "a", real / "a" / "b"},
      {tmp.path() / "link" / "inside" / ".." / "c", real / "c", real / "c"},
      {tmp.path() / "real" / "inside", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // The existing part is resolved as the system sees it now, with links followed before "..". So
    // link/inside/../c becomes real/c, and a trailing slash is dropped. A folder that already
    // exists gives nullopt.
    const auto way = missing_way(c.folder);
    ASSERT_EQ(way.has_value(), c.first_missing.has_value()) << c.folder;
    if (!way) continue;
    EXPECT_EQ(way->first_missing, *c.first_missing) << c.folder;
    EXPECT_EQ(way->whole, c.whole) << c.folder;
  }
}

TEST(DrivePlaces, TheDeviceOfADriveWhereTheMachineKnowsIt) {
  TempDir tmp;
  const fs::path dev = tmp.path() / "dev";
  write_file(dev / "sdb1", "");
  write_file(dev / "sdc1", "");
  fs::create_directories(dev / "disk" / "by-label");
  fs::create_directories(dev / "disk" / "by-uuid");
  fs::create_directories(dev / "disk" / "by-partuuid");
  // Link names under by-label are udev-encoded, so the label with a space is stored with "\x20".
  // The relative targets resolve to the files made under dev.
  fs::create_symlink("../../sdb1", dev / "disk" / "by-label" / "Ổ\\x20Games");
  fs::create_symlink("../../sdc1", dev / "disk" / "by-uuid" / "1234-ABCD");
  fs::create_symlink("../../sdc1", dev / "disk" / "by-partuuid" / "0a-01");
  const std::string sdb1 = fs::canonical(dev / "sdb1").string();
  const std::string sdc1 = fs::canonical(dev / "sdc1").string();
  struct Case {
    DrivePlace place;
    std::optional<std::string> device;
  } cases[] = {
      {{"/media/rex/Ổ Games", "Ổ Games", false}, sdb1},
      // udisks2 names the folder of a drive without a label by its id.
      {{"/media/rex/1234-ABCD", "1234-ABCD", false}, sdc1},
      {{"/media/rex/OVDATA", "OVDATA", false}, std::nullopt},
      {{"/mnt/g", "LABEL=\"Ổ Games\"", true}, sdb1},
      {{"/mnt/g", "UUID=1234-ABCD", true}, sdc1},
      {{"/mnt/g", "PARTUUID=0a-01", true}, sdc1},
      {{"/mnt/g", "/dev/sdb1", true}, sdb1},
      {{"/mnt/g", "/dev/sdz9", true}, std::nullopt},
      {{"/mnt/g", "/home/rex/disk.img", true}, std::nullopt},
      {{"/mnt/g", "UUID=..", true}, std::nullopt},
  };
  // A place with in_fstab false is looked up by its folder name, first as a label and then as an
  // id. An fstab spec is looked up by its LABEL=, UUID= or PARTUUID= kind, with quotes removed, or
  // by its /dev name. Unknown devices, image files and a ".." id give nullopt.
  for (const auto& c : cases) EXPECT_EQ(drive_device(c.place, dev), c.device) << c.place.drive;
}

TEST(DrivePlaces, TheImageALoopDeviceThatGoesWithItsUnmountWasAttachedTo) {
  TempDir tmp;
  const fs::path sys = tmp.path() / "sys";
  const fs::path image = tmp.path() / "Disk Images" / "ov.img";
  write_file(image, "");
  // Writes the four files a loop device shows under sys/block/<name>/loop. Each value ends in a
  // newline, as the kernel writes it.
  const auto loop = [&](const char* name, const std::string& backing, const char* autoclear,
                        const char* offset) {
    const fs::path at = sys / "block" / name / "loop";
    write_file(at / "backing_file", backing + "\n");
    write_file(at / "autoclear", std::string(autoclear) + "\n");
    write_file(at / "offset", std::string(offset) + "\n");
    write_file(at / "sizelimit", "0\n");
  };
  loop("loop0", image.string(), "1", "0");
  loop("loop1", image.string(), "1", "1048576");
  loop("loop2", image.string(), "0", "0");
  loop("loop3", image.string() + " (deleted)", "1", "0");
  struct Case {
    const char* device;
    std::optional<std::uint64_t> offset;  // nullopt: no image to mount
  } cases[] = {
      {"/dev/loop0", 0},
      {"/dev/loop1", 1048576},
      // Attached by hand (losetup): the device stays after the unmount.
      {"/dev/loop2", std::nullopt},
      {"/dev/loop3", std::nullopt},
      {"/dev/loop9", std::nullopt},
      {"/dev/sdb1", std::nullopt},
      {"/dev/loop0p1", std::nullopt},
  };
  // An image is returned only when autoclear is 1 and the backing file is not marked " (deleted)".
  // That leaves loop0 and loop1, whose offsets are 0 and 1048576. Devices with no loop folder,
  // such as sdb1, loop9 and the partition loop0p1, give nothing.
  for (const auto& c : cases) {
    const auto found = loop_image_of(c.device, sys);
    ASSERT_EQ(found.has_value(), c.offset.has_value()) << c.device;
    if (!found) continue;
    EXPECT_EQ(found->image, image.string());
    EXPECT_EQ(found->offset, *c.offset);
    EXPECT_EQ(found->size_limit, 0u);
  }
}

// Letters, digits, the marks "#+-.:=@_" and well-formed UTF-8 stay as they are. A space, "/" and
// "\" become lowercase "\xNN". In "\xff\xc3" neither byte starts a complete UTF-8 character, so
// each is escaped on its own.
TEST(DrivePlaces, LabelsAsUdevNamesThem) {
  EXPECT_EQ(udev_encoded("OVDATA"), "OVDATA");
  EXPECT_EQ(udev_encoded("Game Drive"), "Game\\x20Drive");
  EXPECT_EQ(udev_encoded("Ổ Đĩa"), "Ổ\\x20Đĩa");
  EXPECT_EQ(udev_encoded("a/b\\c#+-.:=@_"), "a\\x2fb\\x5cc#+-.:=@_");
  EXPECT_EQ(udev_encoded("\xff\xc3"), "\\xff\\xc3");
}

}  // namespace
}  // namespace ov
