#include "platform/mount_owners.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <optional>
#include <vector>

#include "core/unique_fd.h"
#include "fakes/platform/ntfs_drive.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/temp_files.h"
#include "platform/account_rule.h"
#include "platform/checked_walk.h"
#include "platform/steam_install.h"
#include "steam_home/steam_home.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

// What a desktop with a Windows drive, a USB stick, a remote folder and an image shows.
constexpr const char* kMountInfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "61 22 259:3 / /media/rex/Windows rw,nosuid,nodev,relatime shared:30 - fuseblk /dev/nvme0n1p3 "
    "rw,user_id=1000,group_id=1000,default_permissions,allow_other,blksize=4096\n"
    "62 22 8:17 / /media/rex/STICK rw,nosuid,nodev shared:31 - exfat /dev/sdb1 rw,uid=1000\n"
    "63 22 0:51 / /home/rex/remote rw,nosuid,nodev shared:32 - fuse.sshfs rex@host:/srv "
    "rw,user_id=1000,group_id=1000\n"
    "64 22 0:52 / /mnt/Ổ\\040Games rw,relatime shared:33 - fuse /home/rex/Disk\\040Images/win.img "
    "rw,user_id=0,group_id=0,allow_other\n"
    "65 22 0:52 / /mnt/again rw,relatime shared:34 - fuse.ntfs-3g /dev/loop0 rw\n"
    "66 22 0:53 / /srv/Games/compatdata/376210 rw,nosuid,nodev,relatime - fuse /srv/img "
    "rw,user_id=1001,group_id=1001,default_permissions,allow_other\n";

TEST(MountOwners, TheDescriptorsMountInTheTable) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> id;
    dev_t dev;
    std::optional<MountEntry> want;
  } cases[] = {
      {"by id", 63, makedev(0, 0), MountEntry{"fuse.sshfs", "rex@host:/srv", 1000}},
      {"by id, the source unescaped", 64, makedev(9, 9),
       MountEntry{"fuse", "/home/rex/Disk Images/win.img", 0}},
      {"by device when the kernel gives no id: the mount on top", std::nullopt, makedev(0, 52),
       MountEntry{"fuse.ntfs-3g", "/dev/loop0", std::nullopt}},
      {"by device", std::nullopt, makedev(259, 3), MountEntry{"fuseblk", "/dev/nvme0n1p3", 1000}},
      {"made by another account", 66, makedev(0, 53), MountEntry{"fuse", "/srv/img", 1001}},
      {"an id not there", 99, makedev(259, 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = find_mount_entry(kMountInfo, c.id, c.dev);
    ASSERT_EQ(found.has_value(), c.want.has_value());
    if (!found) continue;
    EXPECT_EQ(found->fstype, c.want->fstype);
    EXPECT_EQ(found->source, c.want->source);
    EXPECT_EQ(found->user_id, c.want->user_id);
  }
  EXPECT_FALSE(find_mount_entry("61 22 259:3 / /x rw - \n", 61, makedev(259, 3)));
  // Where it is mounted, for the player to be told what to unmount.
  EXPECT_EQ(find_mount_entry(kMountInfo, 64, makedev(9, 9))->mount_point, "/mnt/Ổ Games");
}

// Only a mount root or the player made is taken at its word; one whose maker the line does not
// tell plainly is not.
TEST(MountOwners, WhoMadeAFuseMount) {
  constexpr uid_t kPlayer = 1000;
  struct Case {
    const char* options;
    bool root_or_player;
  } cases[] = {
      {"rw,user_id=0,group_id=0,allow_other", true},
      {"rw,user_id=1000,group_id=1000,default_permissions,allow_other,blksize=4096", true},
      {"rw,user_id=1001,group_id=1000,default_permissions,allow_other", false},
      {"rw,group_id=0,allow_other", false},
      {"rw,user_id=,group_id=0", false},
      {"rw,user_id=01000,group_id=0", false},
      {"rw,user_id=-0,group_id=0", false},
      {"rw,user_id=4294967295", false},
      {"rw,user_id=1001,user_id=0", false},
      {"rw,xuser_id=0", false},
  };
  for (const auto& c : cases) {
    const std::string line = std::string("70 22 0:60 / /m rw - fuse /i ") + c.options + "\n";
    const auto found = find_mount_entry(line, 70, makedev(0, 60));
    ASSERT_TRUE(found) << c.options;
    EXPECT_EQ(fuse_mount_made_by_root_or(*found, kPlayer), c.root_or_player) << c.options;
  }
}

TEST(MountOwners, WhichFuseDriversShowTheMountsOwners) {
  struct Case {
    const char* what;
    MountEntry mount;
    bool answers_as_ntfs;
    bool mounts;
  } cases[] = {
      {"ntfs-3g or exfat-fuse on a disk", {"fuseblk", "/dev/sda1"}, false, true},
      {"ntfs-3g on an image", {"fuse", "/home/rex/win.img"}, true, true},
      {"a driver naming itself", {"fuse.ntfs-3g", "/dev/sda1"}, false, true},
      {"lowntfs-3g", {"fuseblk.lowntfs-3g", "/dev/sda1"}, false, true},
      {"exfat-fuse naming itself", {"fuse.exfat", "/dev/sdb1"}, false, true},
      {"sshfs", {"fuse.sshfs", "rex@host:/srv"}, false, false},
      {"a FUSE of a disk that names another driver",
       {"fuseblk.fuse2fs", "/dev/sdc1"},
       false,
       false},
      {"a FUSE without a subtype that is no NTFS", {"fuse", "/home/rex/win.img"}, false, false},
      {"an NTFS attribute from a source that is no file", {"fuse", "memory"}, true, false},
      {"not FUSE at all", {"ext4", "/dev/sda2"}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fuse_mount_shows_mount_owners(c.mount, c.answers_as_ntfs), c.mounts) << c.what;
  }
}

// The type a drive is mounted again with, read from its line of the mount table, so that mount
// takes the same driver: the kernel's ntfs3, exfat and FAT drivers (which this machine's kernel
// lacks) as well as ntfs-3g and exfat-fuse.
TEST(MountOwners, TheTypeThatMountsADriveAgainThroughItsDriver) {
  constexpr const char* kTable =
      "70 22 8:17 / /media/rex/Win rw - ntfs3 /dev/sdb1 rw,uid=1001,gid=1001,iocharset=utf8\n"
      "71 22 8:18 / /media/rex/Old ro - ntfs /dev/sdb2 ro,uid=1001\n"
      "72 22 8:19 / /media/rex/Stick rw - exfat /dev/sdb3 rw,uid=1001,fmask=0022\n"
      "73 22 8:20 / /media/rex/Card rw - vfat /dev/sdb4 rw,uid=1001,shortname=mixed\n"
      "74 22 8:21 / /mnt/dos rw - msdos /dev/sdb5 rw\n"
      "75 22 0:61 / /media/rex/Disk rw - fuseblk /dev/sdb6 rw,user_id=0,group_id=0,allow_other\n"
      "76 22 0:62 / /mnt/named rw - fuse.ntfs-3g /dev/sdb7 rw,user_id=0\n"
      "77 22 0:63 / /mnt/low rw - fuseblk.lowntfs-3g /dev/sdb8 rw,user_id=0\n"
      "78 22 0:64 / /mnt/exfat rw - fuse.exfat /dev/sdb9 rw,user_id=0\n"
      "79 22 0:65 / /mnt/img rw - fuse /home/rex/win.img rw,user_id=0\n"
      "80 22 0:66 / /home/rex/remote rw - fuse.sshfs rex@host:/srv rw,user_id=1001\n"
      "81 22 8:2 / /data rw - ext4 /dev/sda2 rw\n";
  struct Case {
    std::uint64_t id;
    bool answers_as_ntfs;
    const char* type;
  } cases[] = {
      {70, false, "ntfs3"},
      // The legacy name mounts read-only on a kernel from 6.9 on: the writing driver is told.
      {71, false, "ntfs3"},
      {72, false, "exfat"},
      {73, false, "vfat"},
      {74, false, "msdos"},
      // A FUSE drive of a disk that names no driver: ntfs-3g's answers as NTFS, else exfat-fuse's.
      {75, true, "ntfs-3g"},
      {75, false, "exfat-fuse"},
      {76, false, "ntfs-3g"},
      {77, false, "lowntfs-3g"},
      {78, false, "exfat-fuse"},
      {79, true, "ntfs-3g"},
      {79, false, ""},
      {80, false, ""},
      {81, false, ""},
  };
  for (const auto& c : cases) {
    const auto mount = find_mount_entry(kTable, c.id, makedev(0, 0));
    ASSERT_TRUE(mount) << c.id;
    EXPECT_EQ(remount_type(*mount, c.answers_as_ntfs), c.type) << c.id << " " << mount->fstype;
  }
}

// A Steam library on an NTFS drive mounted through ntfs-3g, where everything shows the player
// (root, in CI) as owner and mode 0777, beside a Linux folder of the same modes.
class NtfsLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.emplace(dir_.path() / "ntfs.img", dir_.path() / "media/Games Drive");
    if (!drive_->mounted()) GTEST_SKIP() << drive_->why_not();
  }
  void TearDown() override { drive_.reset(); }
  const fs::path& drive() const { return drive_->path(); }
  testing::NtfsDrive& ntfs() { return *drive_; }
  const fs::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<testing::NtfsDrive> drive_;
};

TEST_F(NtfsLibrary, AnEntryShowingThePlayerIsThePlayersWhateverItsMode) {
  fs::create_directories(drive() / "SteamLibrary");
  fs::create_directories(root() / "linux");
  fs::permissions(root() / "linux", fs::perms::all);
  struct stat st {};
  ASSERT_EQ(::stat((drive() / "SteamLibrary").c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & 0777, 0777u) << "the drive shows every entry as the mount's mode";
  AccountRule accounts;
  const UniqueFd on_ntfs(::open((drive() / "SteamLibrary").c_str(), O_PATH | O_CLOEXEC));
  const UniqueFd on_linux(::open((root() / "linux").c_str(), O_PATH | O_CLOEXEC));
  EXPECT_EQ(mount_owners(on_ntfs.get(), ::geteuid()), MountOwners::Mounts);
  EXPECT_EQ(mount_owners(on_linux.get(), ::geteuid()), MountOwners::Entries);
  EXPECT_TRUE(accounts.players_own(on_ntfs.get()));
  EXPECT_FALSE(accounts.players_own(on_linux.get()));
  // The mount shows the player; one that showed another account would be refused.
  AccountRule as_another(::geteuid() + 1);
  EXPECT_FALSE(as_another.players_own(on_ntfs.get()));
}

// Any account can mount an image of its own through Debian's setuid ntfs-3g, showing the player
// as the owner of everything, in any mode it likes: nothing on it is the player's. The same
// image mounted by root for the player is.
TEST_F(NtfsLibrary, AnImageAnotherAccountMountedIsNotThePlayers) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  fs::create_directories(drive() / "pfx");
  ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
  const fs::path theirs = root() / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), testing::kOtherAccount, testing::kOtherAccount), 0);
  struct Case {
    const char* what;
    uid_t by;  // who mounts it, with ntfs-3g's options
    const char* options;
    MountOwners owners;
  } cases[] = {
      {"another account, every entry 0777", testing::kOtherAccount, "uid=0,gid=0",
       MountOwners::AnotherAccounts},
      {"another account, entries shown 0755", testing::kOtherAccount, "uid=0,gid=0,umask=022",
       MountOwners::AnotherAccounts},
      {"root, for the player", 0, "", MountOwners::Mounts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ntfs().mount(theirs, testing::NtfsMount{c.by, c.options})) << ntfs().why_not();
    const UniqueFd pfx(::open((theirs / "pfx").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(pfx.valid()) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(::fstat(pfx.get(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid()) << "the drive shows the player as its owner";
    EXPECT_EQ(mount_owners(pfx.get(), ::geteuid()), c.owners);
    AccountRule accounts;
    EXPECT_EQ(accounts.players_own(pfx.get()), c.owners == MountOwners::Mounts);
    // A folder below it is not taken either.
    const UniqueFd folder(::open(theirs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    WalkStop stop;
    const UniqueFd walked(open_checked_folder(folder.get(), {"pfx"}, WalkRule{&accounts}, &stop));
    EXPECT_EQ(walked.valid(), c.owners == MountOwners::Mounts);
    if (!walked.valid()) {
      EXPECT_EQ(stop.at, theirs / "pfx");
    }
  }
}

// A link on such a drive is never followed, however it was made; a link on a Linux drive of
// the player's own is.
TEST_F(NtfsLibrary, ALinkThereIsNotFollowed) {
  for (const fs::path& base : {drive(), root() / "linux"}) {
    SCOPED_TRACE(base);
    fs::create_directories(base / "real/Config");
    fs::create_directory_symlink(base / "real", base / "Saved");
    AccountRule accounts;
    const UniqueFd folder(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    WalkStop stop;
    const UniqueFd config(
        open_checked_folder(folder.get(), {"Saved", "Config"}, WalkRule{&accounts}, &stop));
    if (base == drive()) {
      EXPECT_FALSE(config.valid());
      EXPECT_EQ(errno, ELOOP);
      EXPECT_EQ(stop.at, base / "Saved");
      EXPECT_TRUE(stop.link);
    } else {
      EXPECT_TRUE(config.valid()) << std::strerror(errno);
    }
  }
}

// The prefix Proton made beside the game on the drive is the player's own.
TEST_F(NtfsLibrary, ThePrefixThereCounts) {
  fixtures::SteamHomeSpec spec;
  spec.game_in_second_library = true;
  const auto home = fixtures::build_steam_home(root(), spec);
  ASSERT_EQ(home.library, drive() / "SteamLibrary");
  const auto prefix = find_game_prefix(home.game, fixtures::home_env(home.home));
  ASSERT_TRUE(prefix);
  EXPECT_EQ(*prefix, home.library / "steamapps/compatdata/376210/pfx");
}

}  // namespace
}  // namespace ov
