#include "platform/data_folder/data_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/log_file.h"
#include "core/paths.h"
#include "core/start_refusal.h"
#include "core/unique_fd.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/exfat_drive.h"
#include "fakes/platform/mounted_entry.h"
#include "fakes/platform/ntfs_drive.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/temp_files.h"
#include "platform/data_folder/parts.h"
#include "platform/saved_settings.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::file_mode;
using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

// The names in a folder that start with `prefix`, sorted.
std::vector<fs::path> named(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Every entry below a folder, as paths relative to it, links not followed.
std::set<std::string> tree(const fs::path& folder) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it)
    out.insert(it->path().lexically_relative(folder).string());
  return out;
}

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() / "data";
    fs::create_directories(data_);
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(data_, fs::perms::owner_all);
  }
  // The data folder open to others for `plant`, as a "chmod -R 777" leaves it, then closed
  // again as the launcher tells the player.
  Result<std::string> as_other_account_while_open(const std::string& script,
                                                  const std::vector<std::string>& args) {
    fs::permissions(data_, fs::perms::all);
    auto made = testing::run_as_other_account(script, args);
    fs::permissions(data_, fs::perms::owner_all);
    return made;
  }

  DataFolder data() const { return testing::data_folder_at(data_); }

  TempDir dir_;
  fs::path data_;
};

// A refusal's English (its line on the error stream) and Vietnamese (first in its window).
struct RefusalTold {
  std::string english;
  std::string vietnamese;
};
RefusalTold told_of(const StartRefusal& refusal) {
  const StartRefusal empty = start_refusal("", "");
  const std::string english = refusal.line.substr(std::min(empty.line.size(), refusal.line.size()));
  const std::string vi_lead = empty.text.substr(0, empty.text.find("\n\n"));
  const std::string vietnamese =
      refusal.text.substr(vi_lead.size(), refusal.text.find("\n\n") - vi_lead.size());
  return {english, vietnamese};
}

// A data folder whose first missing part lies in a mount point /etc/fstab names, with no drive
// mounted there, is refused naming the drive and nothing is made on the disk below; with the
// drive mounted, nothing is refused.
TEST(DrivePlaceRefusal, ADriveFstabNamesThatIsNotMounted) {
  TempDir dir;
  const fs::path games = dir.path() / "Ổ Games";
  fs::create_directories(games);
  const fs::path root = games / "Ombrevale";
  const fs::path fstab = dir.path() / "fstab";
  const std::string place = games.string();
  const auto escaped = [](std::string text) {
    for (size_t at = 0; (at = text.find(' ', at)) != std::string::npos;)
      text.replace(at, 1, "\\040");
    return text;
  };
  struct Case {
    const char* spec;
    std::string english_end;
    std::string vietnamese_end;
    std::vector<std::string> commands;
    // The end of the Play screen's word on the launch records' folder there.
    std::string records_end;
  } cases[] = {
      // The device is there: the player's own udisks2 mount of it.
      {"/dev/null",
       "Mount the drive from your file manager, or with this command:\n"
       "    udisksctl mount -b /dev/null\nThen start the launcher again.",
       "Hãy gắn ổ từ trình quản lý tệp, hoặc bằng lệnh sau:\n"
       "    udisksctl mount -b /dev/null\nSau đó mở lại launcher.",
       {"udisksctl mount -b /dev/null"},
       "Mount the drive from your file manager, or with this command:\n"
       "    udisksctl mount -b /dev/null\nThen the launcher follows your game's start again."},
      {"LABEL=OV-NOT-PLUGGED-IN",
       "Connect the drive and mount it from your file manager, then start the launcher again.",
       "Hãy cắm ổ vào và gắn nó từ trình quản lý tệp, rồi mở lại launcher.",
       {},
       "Connect the drive and mount it from your file manager. Then the launcher follows your "
       "game's start again."},
  };
  const fs::path records = games / "la" / "OmbrevaleLauncher" / "launches";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    write_file(fstab, std::string(c.spec) + " " + escaped(place) + " ntfs3 noauto,uid=1000 0 0\n");
    const auto refused = unmounted_drive_refusal(root, fstab);
    ASSERT_TRUE(refused);
    const RefusalTold told = told_of(*refused);
    EXPECT_EQ(told.english, "The data folder " + root.string() + " lies on the drive " + c.spec +
                                ", which is not mounted: " + place +
                                " is where it is mounted, and no drive is mounted there now. The "
                                "launcher made nothing in its place. " +
                                c.english_end);
    EXPECT_EQ(told.vietnamese, "Thư mục dữ liệu " + root.string() + " nằm trên ổ đĩa " + c.spec +
                                   ", nhưng ổ này chưa được gắn: " + place +
                                   " là nơi ổ được gắn vào, và hiện không có ổ nào được gắn ở đó. "
                                   "Launcher không tạo gì vào chỗ của nó. " +
                                   c.vietnamese_end);
    EXPECT_EQ(refused->commands, c.commands);
    EXPECT_EQ(launch_records_unmounted(records, fstab),
              "The game is running, but the launcher cannot follow its start: the folder " +
                  records.string() + " lies on the drive " + c.spec +
                  ", which is not mounted: " + place +
                  " is where it is mounted, and no drive is mounted there now. The launcher made "
                  "nothing in its place. " +
                  c.records_end);
    EXPECT_TRUE(fs::is_empty(games));
  }
  // A folder there already, or none missing on a way without a drive's place: nothing refused.
  EXPECT_FALSE(unmounted_drive_refusal(games, fstab));
  EXPECT_FALSE(unmounted_drive_refusal(dir.path() / "elsewhere" / "data", fstab));
  testing::MountedTmpfs drive(games, "size=64k", 0);
  if (!drive.mounted()) GTEST_SKIP() << "mounting is not allowed here";
  EXPECT_FALSE(unmounted_drive_refusal(root, fstab));
  EXPECT_FALSE(launch_records_unmounted(records, fstab));
}

// A folder on the way the player may not open: where udisks2 mounts another account's drives, it
// is named as such in both languages with no raw error text; anywhere else, the data folder's
// refusal gives the system's reason and the Play screen names the folder.
TEST(DrivePlaceRefusal, AFolderOnTheWayThePlayerMayNotOpen) {
  WalkStop others;
  others.at = "/run/media/someone-else";
  others.no_entry = true;
  const fs::path root = "/run/media/someone-else/OVDATA/Ombrevale";
  const RefusalTold told = told_of(data_folder_refusal(root, others, EACCES));
  EXPECT_EQ(told.english,
            "The data folder " + root.string() +
                " cannot be reached: /run/media/someone-else is where another account's drives "
                "are mounted, and only that account may open it. Mount the drive from your own "
                "session (your file manager mounts it in a folder of yours), or start the "
                "launcher with OMBREVALE_DATA_DIR set to the absolute path of a folder of yours "
                "elsewhere.");
  EXPECT_EQ(told.vietnamese,
            "Không tới được thư mục dữ liệu " + root.string() +
                ": /run/media/someone-else là nơi gắn các ổ đĩa của một tài khoản khác, và chỉ "
                "tài khoản ấy được mở nó. Hãy gắn ổ từ phiên đăng nhập của bạn (trình quản lý "
                "tệp sẽ gắn nó vào một thư mục của bạn), hoặc mở launcher với biến "
                "OMBREVALE_DATA_DIR là đường dẫn tuyệt đối tới một thư mục của bạn ở nơi khác.");
  // The launch records' folder there: told on the Play screen, with the folder that moves them.
  const fs::path records = "/run/media/someone-else/OVDATA/la/OmbrevaleLauncher/launches";
  EXPECT_EQ(launch_records_refusal(records, others, EACCES),
            "The game is running, but the launcher cannot follow its start: the folder " +
                records.string() +
                " cannot be reached: /run/media/someone-else is where another account's drives "
                "are mounted, and only that account may open it. Start the launcher with "
                "LOCALAPPDATA set to the absolute path of a folder of yours. Then the launcher "
                "follows your game's start again.");
  WalkStop elsewhere;
  elsewhere.at = "/srv/closed";
  elsewhere.no_entry = true;
  EXPECT_EQ(told_of(data_folder_refusal("/srv/closed/data", elsewhere, EACCES)).english,
            "The data folder /srv/closed/data cannot be opened: Permission denied (os error 13)");
  // The Play screen names that folder too, never a read-only drive it is not.
  EXPECT_EQ(launch_records_refusal("/srv/closed/la/OmbrevaleLauncher/launches", elsewhere, EACCES),
            "The game is running, but the launcher cannot follow its start: the folder "
            "/srv/closed/la/OmbrevaleLauncher/launches cannot be reached: you may not open "
            "/srv/closed, a folder on its way. Start the launcher with LOCALAPPDATA set to the "
            "absolute path of a folder of yours. Then the launcher follows your game's start "
            "again.");
}

// What stands at a folder's name: used when it is a folder of the player's own, made 0700 when
// nothing is there, and otherwise set aside as it is, with what it holds, and a folder made
// afresh; nothing of what was set aside is read or written.
TEST_F(DataFolderTest, WhatIsNotThePlayersOwnIsSetAsideAndNeverUsed) {
  const fs::path at = data_ / "quarantine";
  const fs::path elsewhere = dir_.path() / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> plant;  // nothing: the name is free
    bool used;                    // the folder planted is the one opened
  };
  std::vector<Case> cases = {
      {"nothing", {}, false},
      {"a folder of the player's own", [&] { write_file(at / "kept", "mine"); }, true},
      {"the player's, writable by the player's private group",
       [&] {
         write_file(at / "kept", "mine");
         fs::permissions(at, fs::perms(0775));
       },
       true},
      {"the player's, left open to others",
       [&] {
         write_file(at / "kept", "open");
         fs::permissions(at, fs::perms::all);
       },
       false},
      {"a link to a folder elsewhere",
       [&] {
         write_file(elsewhere / "kept", "elsewhere");
         fs::create_directory_symlink(elsewhere, at);
       },
       false},
      {"a file", [&] { write_file(at, "a file"); }, false},
  };
  if (testing::other_account_available()) {
    cases.push_back({"a folder another account made",
                     [&] {
                       auto made = as_other_account_while_open(
                           "mkdir -m 0777 \"$1\" && printf theirs > \"$1/kept\"", {at.string()});
                       ASSERT_TRUE(made.ok()) << made.error();
                     },
                     false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!testing::runs_on_this_machine(c.what)) continue;
    fs::remove_all(at);
    fs::remove_all(elsewhere);
    for (const auto& aside : named(data_, "quarantine.set-aside-")) fs::remove_all(aside);
    struct stat planted {};
    if (c.plant) {
      c.plant();
      ASSERT_EQ(::lstat(at.c_str(), &planted), 0);
    }
    const std::string before = c.plant && fs::is_directory(at) ? read_file(at / "kept") : "";
    // What a link leads to stays as it was.
    struct Untouched {
      const fs::path& folder;
      ~Untouched() {
        if (!fs::exists(folder)) return;
        EXPECT_EQ(tree(folder), std::set<std::string>{"kept"});
        EXPECT_EQ(read_file(folder / "kept"), "elsewhere");
      }
    } untouched{elsewhere};

    auto opened = data().folder(DataSubfolder::Quarantine);
    ASSERT_TRUE(opened.ok()) << opened.error();
    struct stat got {};
    ASSERT_EQ(::fstat(opened.value().fd(), &got), 0);
    struct stat named_now {};
    ASSERT_EQ(::lstat(at.c_str(), &named_now), 0);
    EXPECT_EQ(got.st_ino, named_now.st_ino);
    EXPECT_TRUE(S_ISDIR(named_now.st_mode));
    EXPECT_EQ(named_now.st_uid, ::geteuid());
    if (c.used) {
      EXPECT_EQ(got.st_ino, planted.st_ino);
      EXPECT_EQ(read_file(at / "kept"), before);
      EXPECT_TRUE(named(data_, "quarantine.set-aside-").empty());
      continue;
    }
    // Made afresh, for the player alone, and empty.
    EXPECT_EQ(named_now.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(at));
    if (!c.plant) continue;
    const auto aside = named(data_, "quarantine.set-aside-");
    ASSERT_EQ(aside.size(), 1u);
    struct stat kept {};
    ASSERT_EQ(::lstat(aside.front().c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, planted.st_ino);
    EXPECT_EQ(kept.st_mode, planted.st_mode);
    if (S_ISDIR(kept.st_mode)) {
      EXPECT_EQ(read_file(aside.front() / "kept"), before);
    }
  }
}

// Only a missing folder is left missing: what stands at the name and is not the player's is
// still set aside, and the answer is then the same as for nothing there.
TEST_F(DataFolderTest, AFolderThatMustExistIsNotMadeButWhatStandsThereIsStillSetAside) {
  auto missing = data().folder(DataSubfolder::Cache, WhenMissing::Fail);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(missing.os_error(), ENOENT);

  fs::create_directory_symlink(dir_.path(), data_ / "cache");
  auto linked = data().folder(DataSubfolder::Cache, WhenMissing::Fail);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), missing.error());
  EXPECT_FALSE(entry_exists(data_ / "cache"));
  EXPECT_EQ(named(data_, "cache.set-aside-").size(), 1u);
}

// A set-aside the system refuses is told with the system's own reason (here a mount point, which
// cannot be renamed), never as anything else; nothing is made or used in its place.
TEST_F(DataFolderTest, ASetAsideThatFailsSaysWhy) {
  const fs::path at = data_ / "runtime";
  fs::create_directories(at);
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0)
    GTEST_SKIP() << "mounting is not allowed here";
  auto opened = data().folder(DataSubfolder::Runtime);
  ::umount2(at.c_str(), MNT_DETACH);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Device or resource busy (os error 16)");
  EXPECT_TRUE(named(data_, "runtime.set-aside-").empty());
}

// From the data folder down: a data folder others can write is refused, named; below it every
// step is judged and made.
TEST_F(DataFolderTest, AFolderBelowTheDataFolderIsReachedOnlyThroughFoldersOfThePlayers) {
  auto runtime = data().folder(DataSubfolder::Runtime);
  ASSERT_TRUE(runtime.ok()) << runtime.error();
  auto made = runtime.value().folder("0123456789abcdef");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(file_mode(data_ / "runtime") & 07777, 0700u);
  EXPECT_EQ(file_mode(data_ / "runtime" / "0123456789abcdef") & 07777, 0700u);

  fs::permissions(data_, fs::perms::all);
  auto refused = testing::open_data_folder_at(data_);
  fs::permissions(data_, fs::perms::owner_all);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Other accounts can write " + data_.string() + "; nothing was changed");
}

// A removal goes only as far as the tree is the player's own: a folder another account owns or
// can write is not entered (what it holds may have been moved in, and the player's files in it
// are not the launcher's to delete), a file of another account's stays, a file others can write
// stays, and a link is removed as a link, never followed. What stays keeps the folders that hold
// it.
TEST_F(DataFolderTest, ARemovalTakesOnlyWhatIsThePlayersOwn) {
  const fs::path outside = dir_.path() / "outside";
  write_file(outside / "target", "outside");
  auto runtime = data().folder(DataSubfolder::Runtime);
  ASSERT_TRUE(runtime.ok()) << runtime.error();
  const fs::path top = data_ / "runtime" / "0123456789abcdef";
  write_file(top / "OmbrevaleEngine.exe", "engine");
  write_file(top / "deep" / "deeper" / "file", "x");
  fs::create_symlink(outside / "target", top / "link-to-file");
  fs::create_directory_symlink(outside, top / "link-to-folder");
  write_file(top / "open" / "moved-in" / "file", "the player's, in a folder open to others");
  fs::permissions(top / "open", fs::perms::all);
  write_file(top / "open-file", "the player's, open to others");
  fs::permissions(top / "open-file", fs::perms(0666));
  std::set<std::string> stays = {"open", "open/moved-in", "open/moved-in/file", "open-file"};
  if (::geteuid() == 0) {
    write_file(top / "theirs" / "file", "another account's folder");
    ASSERT_EQ(::chown((top / "theirs").c_str(), testing::kOtherAccount, testing::kOtherAccount), 0);
    write_file(top / "their-file", "another account's file");
    ASSERT_EQ(::chown((top / "their-file").c_str(), testing::kOtherAccount, testing::kOtherAccount),
              0);
    stays.insert({"theirs", "theirs/file", "their-file"});
  }
  EXPECT_FALSE(runtime.value().remove_folder("0123456789abcdef"));
  EXPECT_EQ(tree(top), stays);
  EXPECT_EQ(tree(outside), std::set<std::string>{"target"});
  EXPECT_EQ(read_file(outside / "target"), "outside");

  // Once what is not the player's is gone, the rest goes.
  for (const auto& name : {"open", "open-file", "theirs", "their-file"}) fs::remove_all(top / name);
  EXPECT_TRUE(runtime.value().remove_folder("0123456789abcdef"));
  EXPECT_FALSE(fs::exists(top));
  // A folder that is not the player's own itself is not entered at all.
  write_file(data_ / "runtime" / "open" / "file", "x");
  fs::permissions(data_ / "runtime" / "open", fs::perms::all);
  EXPECT_FALSE(runtime.value().remove_folder("open"));
  EXPECT_EQ(read_file(data_ / "runtime" / "open" / "file"), "x");
}

// The room an earlier update's folder takes is counted by the rule its removal goes by: a folder
// that is the player's own throughout is counted, and goes whole; one that holds anything not
// the player's own is not counted, and what is not the player's stays. On a drive whose owners
// are the mount's (NTFS through ntfs-3g, every entry 0777 and the player's) the same folder is
// the player's own throughout.
TEST_F(DataFolderTest, WhatAnEarlierUpdatesFolderIsCountedIsWhatItsRemovalFrees) {
  const std::string stage = "update-stage-20240101-101010";
  const std::string backup = "before-update-20240101-101010";
  const auto plant = [](const fs::path& folder, bool open_file) {
    write_file(folder / "OmbrevaleLauncher.exe", std::string(64 << 10, 'L'));
    write_file(folder / "unpacked" / "notes.txt", "notes");
    fs::create_symlink("OmbrevaleLauncher.exe", folder / "latest");
    if (open_file) fs::permissions(folder / "unpacked" / "notes.txt", fs::perms(0666));
  };
  const auto check = [&](const fs::path& root, bool owners_are_the_mounts) {
    const DataFolder data = testing::data_folder_at(root);
    plant(root / stage, false);
    plant(root / backup, true);
    const auto counted = data.stamped_own_throughout_bytes(stage);
    ASSERT_TRUE(counted.has_value());
    EXPECT_GE(*counted, std::uint64_t{64} << 10);
    EXPECT_EQ(data.stamped_own_throughout_bytes(backup).has_value(), owners_are_the_mounts);
    EXPECT_TRUE(data.remove_stamped(stage));
    EXPECT_FALSE(fs::exists(root / stage));
    EXPECT_EQ(data.remove_stamped(backup), owners_are_the_mounts);
    EXPECT_EQ(fs::exists(root / backup / "unpacked" / "notes.txt"), !owners_are_the_mounts);
    // Only the updater's names: nothing else at the data folder's top level goes this way.
    write_file(root / "update-stage-2024" / "kept", "kept");
    EXPECT_FALSE(data.remove_stamped("update-stage-2024"));
    EXPECT_FALSE(data.stamped_own_throughout_bytes("update-stage-2024").has_value());
    EXPECT_TRUE(fs::exists(root / "update-stage-2024" / "kept"));
  };
  ASSERT_NO_FATAL_FAILURE(check(data_, false));

  testing::NtfsDrive drive(dir_.path() / "ntfs.img", dir_.path() / "ntfs");
  if (!drive.mounted()) GTEST_SKIP() << drive.why_not();
  ASSERT_NO_FATAL_FAILURE(check(dir_.path() / "ntfs", true));
}

// Runs `what` on a thread of its own, as a second launcher would (a thread that holds a folder's
// turn holds it again at once), and answers what it gave.
template <class What>
auto on_another_thread(What what) {
  auto done = std::async(std::launch::async, std::move(what));
  return done.get();
}

// The data folder's locks hold on a drive whose owners and modes are the mount's (NTFS through
// ntfs-3g, exFAT through exfat-fuse: every entry 0777 and the player's) as on a Linux drive: the
// folder's turn, an engine folder's turn, the log's turn when it is moved aside and the update's
// turn are each one holder's at a time, also between two handles of the same folder (two
// launchers); what stands at a lock file's name and is not a lock file of the player's is set
// aside, as everywhere.
TEST_F(DataFolderTest, ItsLocksHoldOnADriveWhoseOwnersAreTheMounts) {
  using namespace std::chrono_literals;
  const auto check = [](const fs::path& root) {
    const DataFolder one = testing::data_folder_at(root);
    const DataFolder two = testing::data_folder_at(root);
    {
      const FolderLock held = one.turn(0ms);
      ASSERT_TRUE(held.held());
      EXPECT_FALSE(on_another_thread([&] { return two.turn(0ms).held(); }));
    }
    EXPECT_TRUE(on_another_thread([&] { return two.turn(0ms).held(); }));
    {
      const LockFileTry update = one.try_lock(DataLock::Update);
      ASSERT_TRUE(update.fd.valid());
      EXPECT_TRUE(two.try_lock(DataLock::Update).held_elsewhere);
    }
    EXPECT_TRUE(two.try_lock(DataLock::Update).fd.valid());
    // An engine folder's turn, which a launcher of another release tries before it removes the
    // folder.
    const std::string engine = "0123456789abcdef";
    auto runtime = one.folder(DataSubfolder::Runtime);
    ASSERT_TRUE(runtime.ok()) << runtime.error();
    auto folder = runtime.value().folder(engine);
    ASSERT_TRUE(folder.ok()) << folder.error();
    {
      const FolderLock held = folder.value().turn(0ms);
      ASSERT_TRUE(held.held());
      EXPECT_TRUE(two.folder(DataSubfolder::Runtime)
                      .value()
                      .find_folder(engine)
                      ->try_lock(kFolderLockFileName)
                      .held_elsewhere);
    }
    // The log past the size it is moved aside at: the other launcher's line waits for the turn
    // (all it may wait, here) before it moves the log aside.
    write_file(root / "launcher.log", std::string(kLauncherLogRotateAbove + 1, 'x'));
    {
      const FolderLock held = one.turn(0ms);
      ASSERT_TRUE(held.held());
      const auto waited = on_another_thread([&] {
        std::chrono::steady_clock::time_point now{};
        LockWaitBudget budget(
            2s, {[&] { return now; }, [&](std::chrono::microseconds d) { now += d; }});
        two.append_log("waited");
        return 2s - budget.left();
      });
      EXPECT_EQ(waited, std::chrono::microseconds(2s));
    }
    EXPECT_TRUE(read_file(root / "launcher.log").ends_with(" waited\n"));
    // What stands at the lock file's name and is not one is set aside; the turn is taken on a
    // lock file made afresh.
    fs::remove(root / kFolderLockFileName);
    fs::create_directory(root / kFolderLockFileName);
    write_file(root / kFolderLockFileName / "kept", "kept");
    EXPECT_TRUE(one.turn(0ms).held());
    const auto aside = named(root, std::string(kFolderLockFileName) + ".set-aside-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside.front() / "kept"), "kept");
    EXPECT_TRUE(fs::is_regular_file(root / kFolderLockFileName));
  };
  {
    SCOPED_TRACE("a Linux drive");
    ASSERT_NO_FATAL_FAILURE(check(data_));
  }
  {
    SCOPED_TRACE("NTFS through ntfs-3g");
    testing::NtfsDrive drive(dir_.path() / "ntfs.img", dir_.path() / "ntfs");
    if (drive.mounted()) {
      ASSERT_NO_FATAL_FAILURE(check(drive.path() / "data"));
    } else {
      std::printf("[ SKIPPED  ] NTFS: %s\n", drive.why_not().c_str());
    }
  }
  {
    SCOPED_TRACE("exFAT through exfat-fuse");
    testing::ExfatDrive drive(dir_.path() / "exfat.img", dir_.path() / "exfat");
    if (drive.mounted()) {
      ASSERT_NO_FATAL_FAILURE(check(drive.path() / "data"));
    } else {
      std::printf("[ SKIPPED  ] exFAT: %s\n", drive.why_not().c_str());
    }
  }
}

// The start's sweep looks at every name the launcher, its engine and its updater use at the data
// folder's top level, each file's side names with it: a folder planted at any of them, or at a
// name of the folders' prefixes, is set aside before anything is read; a folder of the player's
// own at a folder's name stays.
TEST_F(DataFolderTest, TheStartsSweepSetsAsideWhatStandsAtEveryNameUsed) {
  std::vector<std::string> files;
  for (int value = 0; !name_of(static_cast<DataFile>(value)).empty(); ++value) {
    const fs::path name(name_of(static_cast<DataFile>(value)));
    files.push_back(name.string());
    files.push_back(name.stem().string() + ".pending");
    files.push_back(name.stem().string() + ".previous");
  }
  files.push_back(std::string(name_of(DataLock::Turn)));
  files.push_back(std::string(name_of(DataLock::Update)));
  for (const auto& name : files) fs::create_directories(data_ / name / "kept");
  const std::vector<std::string> folders = {"runtime", "engine", "quarantine", "cache"};
  for (const auto& name : folders) write_file(data_ / name, "a file");
  for (const std::string name :
       {"bridge-4242", "update-stage-x", "before-update-20240101-101010"}) {
    fs::create_directories(data_ / name);
    fs::permissions(data_ / name, fs::perms::all);
  }
  EXPECT_FALSE(testing::sweep_data_folder_at(data_).has_value());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data_)) {
    const std::string name = e.path().filename().string();
    if (name.find(".set-aside-") == std::string::npos) left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  // What the sweep writes itself: its turn's lock file and the log that tells of each.
  EXPECT_EQ(left, (std::vector<std::string>{".ombrevale.lock", "launcher.log"}));
  const std::string log = read_file(data_ / "launcher.log");
  for (const auto& name : folders) files.push_back(name);
  for (const auto& name : files) {
    EXPECT_NE(log.find(" data.set_aside " + (data_ / name).string() + " -> "), std::string::npos)
        << name;
  }
}

// A machine whose player "pat" (kPlayer) has a private group of its own, as Debian makes it.
constexpr uid_t kPlayer = 4242;
AccountBook pats_book() {
  AccountBook book;
  book.user_name = [](uid_t uid) -> std::optional<std::string> {
    if (uid == kPlayer) return "pat";
    return std::nullopt;
  };
  book.group_members = [](gid_t) { return std::optional<std::vector<std::string>>({}); };
  book.primary_group_of_another = [](gid_t group, uid_t) { return group != kPlayer; };
  return book;
}

// The one judgement of an entry, for each kind it is asked for: the player's own file with one
// name is everything; root's file with one name that no other account can write is the player's
// data to read and replace (ReadFile), never to write through, hold as a lock or use when the
// player cannot read it; a file with a second name is nothing but in a tree being removed; a
// folder of root's is never the player's to write into.
TEST(EntryJudgement, EachKindTakesOnlyWhatItMayUse) {
  constexpr uid_t kAnother = 4243;
  AccountRule accounts(kPlayer, pats_book());
  const auto entry = [](mode_t mode, uid_t uid, nlink_t links = 1) {
    struct stat st {};
    st.st_mode = mode;
    st.st_uid = uid;
    st.st_gid = uid;
    st.st_nlink = links;
    return st;
  };
  using K = EntryKind;
  using W = AsideWhy;
  const std::optional<W> usable;
  struct Case {
    const char* what;
    struct stat st;
    std::vector<std::pair<K, std::optional<W>>> kinds;
  };
  const std::vector<Case> cases = {
      {"the player's file",
       entry(S_IFREG | 0600, kPlayer),
       {{K::File, usable}, {K::ReadFile, usable}, {K::LockFile, usable}, {K::Tree, usable}}},
      {"the player's file others may read",
       entry(S_IFREG | 0644, kPlayer),
       {{K::File, usable}, {K::ReadFile, usable}, {K::LockFile, W::OthersCanWrite}}},
      {"the player's file with a second name",
       entry(S_IFREG | 0600, kPlayer, 2),
       {{K::File, W::MoreThanOneLink},
        {K::ReadFile, W::MoreThanOneLink},
        {K::LockFile, W::MoreThanOneLink},
        {K::Tree, usable}}},
      {"the player's file every account can write",
       entry(S_IFREG | 0666, kPlayer),
       {{K::File, W::OthersCanWrite}, {K::ReadFile, W::OthersCanWrite}}},
      {"another account's file",
       entry(S_IFREG | 0600, kAnother),
       {{K::ReadFile, W::AnotherOwner}, {K::Tree, W::AnotherOwner}}},
      {"root's file the player can read",
       entry(S_IFREG | 0644, 0),
       {{K::File, W::RootOwns},
        {K::ReadFile, usable},
        {K::LockFile, W::RootOwns},
        {K::Tree, W::RootOwns}}},
      {"root's file the player cannot read",
       entry(S_IFREG | 0600, 0),
       {{K::File, W::RootOwns}, {K::ReadFile, W::RootOwns}}},
      {"root's file with a second name",
       entry(S_IFREG | 0644, 0, 2),
       {{K::ReadFile, W::MoreThanOneLink}}},
      {"root's file every account can write",
       entry(S_IFREG | 0666, 0),
       {{K::ReadFile, W::OthersCanWrite}}},
      {"root's folder",
       entry(S_IFDIR | 0755, 0, 2),
       {{K::Folder, W::RootOwnsFolder},
        {K::ClosedFolder, W::RootOwnsFolder},
        {K::Tree, W::RootOwnsFolder},
        {K::ReadFile, W::NotAFile}}},
      {"the player's folder",
       entry(S_IFDIR | 0700, kPlayer, 3),
       {{K::Folder, usable}, {K::ClosedFolder, usable}, {K::File, W::NotAFile}}},
      {"the player's file where a folder belongs",
       entry(S_IFREG | 0600, kPlayer),
       {{K::Folder, W::NotAFolder}}},
      {"the player's FIFO", entry(S_IFIFO | 0600, kPlayer), {{K::ReadFile, W::NotAFile}}},
      {"the player's link",
       entry(S_IFLNK | 0777, kPlayer),
       {{K::File, W::Link}, {K::ReadFile, W::Link}, {K::Folder, W::Link}, {K::Tree, usable}}},
      {"root's link", entry(S_IFLNK | 0777, 0), {{K::ReadFile, W::Link}, {K::Tree, W::RootOwns}}},
  };
  for (const Case& c : cases) {
    for (const auto& [kind, expected] : c.kinds) {
      SCOPED_TRACE(std::string(c.what) + ", as kind " + std::to_string(static_cast<int>(kind)));
      EXPECT_EQ(entry_fault(accounts, c.st, -1, kind), expected);
    }
  }
}

// Where the system answers for the descriptor, whether the player may read root's file is the
// system's word, groups and ACLs included, not the modes alone.
TEST(EntryJudgement, WhetherThePlayerMayReadRootsFileIsAskedOfTheSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root's file";
  TempDir dir;
  write_file(dir.path() / "roots", "root's");
  ASSERT_EQ(::chmod((dir.path() / "roots").c_str(), 0600), 0);
  const UniqueFd fd(::open((dir.path() / "roots").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  // The system answers for the account the program runs as (root here, who may read it): the
  // modes alone decide only where there is no descriptor to ask about.
  AccountRule as_if_another_player(kPlayer, pats_book());
  EXPECT_EQ(entry_fault(as_if_another_player, st, -1, EntryKind::ReadFile), AsideWhy::RootOwns);
  EXPECT_EQ(entry_fault(as_if_another_player, st, fd.get(), EntryKind::ReadFile), std::nullopt);
}

// The names where the launcher keeps what it writes through or reads into what the player
// shares: a second name of a file of the player's there (planted where fs.protected_hardlinks is
// 0) is set aside at start by a rename, the file itself untouched (its bytes, its modes: the log
// is not closed through it); what is set aside of the player's own data (and the settings left
// open to all by an earlier release, a link, a folder) is told to the player, naming which of the
// player's things it was, until let go.
TEST_F(DataFolderTest, TheStartSetsAsideASecondNameAndTellsThePlayersData) {
  const fs::path target = dir_.path() / "bashrc";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    AsideWhy why;
    // What the player is told it was; nothing when it held none of the player's data.
    std::optional<PlayersThing> told;
  };
  const auto second_name = [&](const fs::path& at) {
    ASSERT_EQ(::link(target.c_str(), at.c_str()), 0);
  };
  const auto open_to_all = [](const fs::path& at) {
    write_file(at, R"({"language":"en"})");
    fs::permissions(at, fs::perms(0666));
  };
  const std::vector<Case> cases = {
      {"settings.json", second_name, AsideWhy::MoreThanOneLink, PlayersThing::Settings},
      {"launcher.log", second_name, AsideWhy::MoreThanOneLink, PlayersThing::Log},
      {"launcher.previous.log", second_name, AsideWhy::MoreThanOneLink, PlayersThing::PreviousLog},
      {"update-result.txt", second_name, AsideWhy::MoreThanOneLink, std::nullopt},
      {"test-channel.json", second_name, AsideWhy::MoreThanOneLink, std::nullopt},
      {"settings.json", open_to_all, AsideWhy::OthersCanWrite, PlayersThing::Settings},
      {"update-result.txt", open_to_all, AsideWhy::OthersCanWrite, std::nullopt},
      {"sessions.json", [&](const fs::path& at) { fs::create_symlink(target, at); }, AsideWhy::Link,
       PlayersThing::Sessions},
      {"activity.json", [](const fs::path& at) { fs::create_directory(at); }, AsideWhy::NotAFile,
       PlayersThing::Activity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::string(token_of(c.why)));
    fs::remove_all(data_);
    fs::create_directories(data_);
    fs::permissions(data_, fs::perms::owner_all);
    write_file(target, R"({"language":"en","theme":"violet"})");
    fs::permissions(target, fs::perms(0644));
    c.plant(data_ / c.name);
    struct stat planted {};
    ASSERT_EQ(::lstat((data_ / c.name).c_str(), &planted), 0);

    const DataFolder data = this->data();
    EXPECT_FALSE(sweep(data).has_value());
    const auto aside = named(data_, c.name + ".set-aside-");
    ASSERT_EQ(aside.size(), 1u);
    struct stat kept {};
    ASSERT_EQ(::lstat(aside.front().c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, planted.st_ino);
    EXPECT_EQ(kept.st_mode, planted.st_mode);
    EXPECT_NE(
        read_file(data_ / "launcher.log")
            .find(" data.set_aside " + (data_ / c.name).string() + " -> " +
                  aside.front().filename().string() + ": " + std::string(token_of(c.why)) + "\n"),
        std::string::npos);
    // The file another name led to is as it was.
    EXPECT_EQ(read_file(target), R"({"language":"en","theme":"violet"})");
    EXPECT_EQ(file_mode(target) & 07777, 0644u);
    EXPECT_EQ(load_settings(data), default_settings());
    const std::vector<SetAsideNote> told =
        c.told ? std::vector<SetAsideNote>{{1, (data_ / c.name).string(), aside.front().string(),
                                            c.why, *c.told}}
               : std::vector<SetAsideNote>{};
    EXPECT_EQ(data.set_aside_notes(), told);
    // Until the player has been told.
    EXPECT_EQ(data.set_aside_notes(), told);
    data.let_go_set_aside_notes(1);
    EXPECT_TRUE(data.set_aside_notes().empty());
  }
}

// A second name given to a file of the player's after the start: what reads the file finds none
// (the name set aside), what writes it puts a new file in its place, and the file the other name
// leads to keeps its bytes, its modes and its size.
TEST_F(DataFolderTest, ASecondNameGivenLaterIsNeverReadOrWrittenThrough) {
  const fs::path target = dir_.path() / "key";
  const std::string secret = "-----BEGIN PRIVATE KEY-----\nthe player's\n";
  for (const DataFile file : {DataFile::Settings, DataFile::Log, DataFile::PreviousLog,
                              DataFile::UpdateResult, DataFile::TestChannel}) {
    const std::string name(name_of(file));
    SCOPED_TRACE(name);
    write_file(target, secret);
    fs::permissions(target, fs::perms(0600));
    const DataFolder data = this->data();
    const auto give_second_name = [&] {
      fs::remove(data_ / name);
      ASSERT_EQ(::link(target.c_str(), (data_ / name).c_str()), 0);
    };
    // Read as missing (the log is no exception: the note of its set-aside starts a fresh one).
    give_second_name();
    const LimitedRead read = data.read(file, 1 << 20);
    EXPECT_EQ(read.bytes.find("the player's"), std::string::npos) << read.bytes;
    give_second_name();
    EXPECT_EQ(data.has_file(file), file == DataFile::Log);
    give_second_name();
    const UniqueFd opened(data.open_file(file));
    struct stat got {};
    EXPECT_TRUE(!opened.valid() || (::fstat(opened.get(), &got) == 0 && got.st_nlink == 1));
    give_second_name();
    ASSERT_TRUE(data.write_durably(file, "written", 1 << 20).ok());
    EXPECT_EQ(read_file(data_ / name), "written");
    give_second_name();
    ASSERT_TRUE(data.replace(file, "replaced").ok());
    EXPECT_EQ(read_file(data_ / name), "replaced");
    struct stat now {};
    ASSERT_EQ(::stat((data_ / name).c_str(), &now), 0);
    EXPECT_EQ(now.st_nlink, 1u);
    EXPECT_EQ(read_file(target), secret);
    EXPECT_EQ(file_mode(target) & 07777, 0600u);
    fs::remove(target);
    for (const auto& aside : named(data_, name + ".set-aside-")) fs::remove(aside);
  }
}

// The log held open is judged at every line: the moment another name leads to it, no line goes
// into it any more; it is set aside by a rename, the player is told, and the lines go on in a
// fresh log.
TEST_F(DataFolderTest, TheHeldLogStopsTheMomentItHasASecondName) {
  const DataFolder data = this->data();
  data.append_log("first");
  const std::string before = read_file(data_ / "launcher.log");
  ASSERT_TRUE(before.ends_with(" first\n")) << before;
  const fs::path other = dir_.path() / "other-name";
  ASSERT_EQ(::link((data_ / "launcher.log").c_str(), other.c_str()), 0);
  data.append_log("second");
  EXPECT_EQ(read_file(other), before);
  const auto aside = named(data_, "launcher.log.set-aside-");
  ASSERT_EQ(aside.size(), 1u);
  const std::string fresh = read_file(data_ / "launcher.log");
  EXPECT_NE(fresh.find(" data.set_aside " + (data_ / "launcher.log").string() + " -> " +
                       aside.front().filename().string() + ": more_than_one_link\n"),
            std::string::npos)
      << fresh;
  EXPECT_TRUE(fresh.ends_with(" second\n")) << fresh;
  EXPECT_EQ(fresh.find(" first\n"), std::string::npos);
  EXPECT_EQ(
      data.set_aside_notes(),
      (std::vector<SetAsideNote>{{1, (data_ / "launcher.log").string(), aside.front().string(),
                                  AsideWhy::MoreThanOneLink, PlayersThing::Log}}));
}

}  // namespace
}  // namespace ov
