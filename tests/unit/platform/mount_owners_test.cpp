#include "platform/mount_owners.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <optional>

#include "core/unique_fd.h"
#include "fakes/platform/ntfs_drive.h"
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
    "65 22 0:52 / /mnt/again rw,relatime shared:34 - fuse.ntfs-3g /dev/loop0 rw\n";

TEST(MountOwners, TheDescriptorsMountInTheTable) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> id;
    dev_t dev;
    std::optional<MountEntry> want;
  } cases[] = {
      {"by id", 63, makedev(0, 0), MountEntry{"fuse.sshfs", "rex@host:/srv"}},
      {"by id, the source unescaped", 64, makedev(9, 9),
       MountEntry{"fuse", "/home/rex/Disk Images/win.img"}},
      {"by device when the kernel gives no id: the mount on top", std::nullopt, makedev(0, 52),
       MountEntry{"fuse.ntfs-3g", "/dev/loop0"}},
      {"by device", std::nullopt, makedev(259, 3), MountEntry{"fuseblk", "/dev/nvme0n1p3"}},
      {"an id not there", 99, makedev(259, 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = find_mount_entry(kMountInfo, c.id, c.dev);
    ASSERT_EQ(found.has_value(), c.want.has_value());
    if (!found) continue;
    EXPECT_EQ(found->fstype, c.want->fstype);
    EXPECT_EQ(found->source, c.want->source);
  }
  EXPECT_FALSE(find_mount_entry("61 22 259:3 / /x rw - \n", 61, makedev(259, 3)));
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
  EXPECT_TRUE(shows_mount_owners(on_ntfs.get()));
  EXPECT_FALSE(shows_mount_owners(on_linux.get()));
  EXPECT_TRUE(accounts.players_own(on_ntfs.get()));
  EXPECT_FALSE(accounts.players_own(on_linux.get()));
  // The mount shows the player; one that showed another account would be refused.
  AccountRule as_another(::geteuid() + 1);
  EXPECT_FALSE(as_another.players_own(on_ntfs.get()));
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
