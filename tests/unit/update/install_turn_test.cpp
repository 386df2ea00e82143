// The install folder's update turn: one update at a time on an install folder, judged by the rule
// the data folder's lock files are, whatever drive the install folder lies on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "core/process.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/ntfs_drive.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/player_account.h"
#include "fakes/waits.h"
#include "unit/update/loopback_server.h"
#include "update/hand_over.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// Two launchers of the player's, each on a data folder of its own, update from one install folder
// on an NTFS drive mounted for the player through ntfs-3g (as udisks or fstab mounts a dual-boot
// player's Windows drive: every entry shows the player, mode 0777): the first hands over with the
// install folder's turn, the second leaves the update to it while its updater works, and takes the
// turn once that updater has ended.
TEST(InstallFolderTurn, TwoLaunchersTakeTurnsOnAnNtfsInstallFolder) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  // Neither root nor the account that plays another.
  constexpr uid_t kPlayer = testing::kOtherAccount - 1;
  const testing::PlayerAccount player{kPlayer, kPlayer, "player", "/nonexistent"};
  TempFolder tmp;
  const fs::path install = tmp.path() / "install";
  testing::NtfsDrive drive(tmp.path() / "drive.img", tmp.path() / "unused");
  if (!drive.why_not().empty()) GTEST_SKIP() << drive.why_not();
  const std::string id = std::to_string(kPlayer);
  fs::create_directories(install);
  // From a loop device, as udisks mounts a disk.
  ASSERT_TRUE(drive.mount(install, {0, "uid=" + id + ",gid=" + id, true})) << drive.why_not();
  for (const fs::path& mine : {tmp.path(), tmp.path() / "a", tmp.path() / "b"}) {
    fs::create_directories(mine);
    ASSERT_EQ(::chown(mine.c_str(), kPlayer, kPlayer), 0) << mine;
  }
  const auto hand_over = [&](const char* data, const std::vector<std::string>& updater) {
    std::vector<std::string> steps = {"hand-over", "1.10.0", install.string()};
    steps.insert(steps.end(), updater.begin(), updater.end());
    return testing::start_as(player, tmp.path(), tmp.path() / data / "data", steps);
  };
  // The first launcher's updater works until the test lets it end, holding the turns it was
  // handed; it ends with the test whatever the test met.
  const fs::path cue = tmp.path() / "cue";
  struct EndsWithTheTest {
    fs::path cue;
    ~EndsWithTheTest() { write_file(cue, ""); }
  } ends{cue};
  const auto first = hand_over(
      "a", {"/bin/sh", "-c", "while [ ! -e '" + cue.string() + "' ]; do sleep 0.05; done"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.said("handedOver"), 2)
      << "the data folder's update turn and the install folder's";
  const Json updater = first.said("pid");
  ASSERT_TRUE(updater.is_number_integer()) << first.said("handedOver");

  const auto second = hand_over("b", {"/bin/true"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.said("handedOver"), "elsewhere") << "an update works on the install folder";

  write_file(cue, "");
  ASSERT_TRUE(testing::wait_until([&] {
    return testing::process_ended(static_cast<pid_t>(updater.get<int>()));
  })) << "the first launcher's updater never ended";
  const auto after = hand_over("b", {"/bin/true"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.said("handedOver"), 2) << "the install folder's turn is free again";
}

// A lock file at the turn's name that is not the player's own is neither held as the turn nor
// waited for while another account holds it: the update goes on with the data folder's turn
// alone, and the file stays as it was. The player is this test's account (root).
TEST(InstallFolderTurn, ALockFileNotThePlayersOwnIsNotTakenAsTheTurn) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  struct Layout {
    const char* name;
    // Lays the install folder out, the lock file at the turn's name made; false, with why, when
    // this machine cannot.
    std::function<bool(const fs::path& tmp, const fs::path& install, std::string& why)> make;
  };
  std::optional<testing::NtfsDrive> drive;
  const fs::path lock_name = kUpdateLockName;
  const auto as_other = [](const std::string& script, const fs::path& at, std::string& why) {
    auto made = testing::run_as_other_account(script, {at.string()});
    if (!made.ok()) why = made.error();
    return made.ok();
  };
  const Layout layouts[] = {
      {"another account's, planted in a shared sticky install folder",
       [&](const fs::path&, const fs::path& install, std::string& why) {
         fs::create_directories(install);
         fs::permissions(install, fs::perms(01777));
         return as_other("umask 0 && : > \"$1/" + lock_name.string() + "\"", install, why);
       }},
      {"the player's own, left open to others",
       [&](const fs::path&, const fs::path& install, std::string&) {
         fs::create_directories(install);
         write_file(install / lock_name, "");
         fs::permissions(install / lock_name, fs::perms(0666));
         return true;
       }},
      {"on an NTFS drive another account mounted, showing the player as owner",
       [&](const fs::path& tmp, const fs::path& install, std::string& why) {
         fs::create_directories(install);
         fs::permissions(tmp, fs::perms(0755));
         ::chown(install.c_str(), testing::kOtherAccount, testing::kOtherAccount);
         drive.emplace(tmp / "drive.img", tmp / "unused");
         const std::string me = std::to_string(::geteuid());
         if (!drive->why_not().empty() ||
             !drive->mount(install,
                           {testing::kOtherAccount, "uid=" + me + ",gid=" + me + ",umask=0"})) {
           why = drive->why_not();
           return false;
         }
         return as_other(": > \"$1/" + lock_name.string() + "\"", install, why);
       }},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TempFolder tmp;
    const fs::path install = tmp.path() / "install";
    std::string why;
    if (!layout.make(tmp.path(), install, why)) {
      drive.reset();
      std::printf("[ SKIPPED  ] %s: %s\n", layout.name, why.c_str());
      continue;
    }
    const fs::path lock = install / lock_name;
    struct stat before {};
    ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
    {
      // The other account holds the system's lock on that file meanwhile.
      auto holder = Child::spawn(
          "/usr/bin/setpriv",
          testing::as_other_account({"/bin/sh", "-c",
                                     "exec 3<\"$1\" && flock -n -x 3 && echo holding && "
                                     "exec sleep 120",
                                     "sh", lock.string()}),
          SpawnOptions{{}, true, false});
      ASSERT_TRUE(holder.ok()) << holder.error();
      ASSERT_EQ(testing::read_start_line(holder.value()), Json("holding"));
      const DataFolder data = testing::data_folder_at(tmp.path() / "data");
      UpdateTurn turn = take_update_turn(data, install);
      EXPECT_FALSE(turn.taken_elsewhere);
      EXPECT_EQ(turn.locks.size(), 1u) << "the data folder's turn alone";
      EXPECT_FALSE(turn.install_folder_held);
      (void)holder.value().kill();
      (void)holder.value().wait();
    }
    struct stat after {};
    ASSERT_EQ(::lstat(lock.c_str(), &after), 0) << "left where it stands";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    drive.reset();
  }
}

}  // namespace
}  // namespace ov
