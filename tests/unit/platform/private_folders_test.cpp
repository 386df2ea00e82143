#include "platform/private_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/unique_fd.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/temp_files.h"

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

class PrivateFoldersTest : public ::testing::Test {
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

  TempDir dir_;
  fs::path data_;
  AccountRule accounts_;
};

// What stands at a folder's name: used when it is a folder of the player's own, made 0700 when
// nothing is there, and otherwise set aside as it is, with what it holds, and a folder made
// afresh; nothing of what was set aside is read or written.
TEST_F(PrivateFoldersTest, WhatIsNotThePlayersOwnIsSetAsideAndNeverUsed) {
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

    UniqueFd data(::open(data_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto opened = open_private_folder(data.get(), "quarantine", at, accounts_);
    ASSERT_TRUE(opened.ok()) << opened.error();
    struct stat got {};
    ASSERT_EQ(::fstat(opened.value().get(), &got), 0);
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
TEST_F(PrivateFoldersTest, AFolderThatMustExistIsNotMadeButWhatStandsThereIsStillSetAside) {
  UniqueFd data(::open(data_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto missing =
      open_private_folder(data.get(), "cache", data_ / "cache", accounts_, WhenMissing::Fail);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(missing.os_error(), ENOENT);

  fs::create_directory_symlink(dir_.path(), data_ / "cache");
  auto linked =
      open_private_folder(data.get(), "cache", data_ / "cache", accounts_, WhenMissing::Fail);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), missing.error());
  EXPECT_FALSE(entry_exists(data_ / "cache"));
  EXPECT_EQ(named(data_, "cache.set-aside-").size(), 1u);
}

// A set-aside the system refuses is told with the system's own reason (here a mount point, which
// cannot be renamed), never as anything else; nothing is made or used in its place.
TEST_F(PrivateFoldersTest, ASetAsideThatFailsSaysWhy) {
  const fs::path at = data_ / "runtime";
  fs::create_directories(at);
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0)
    GTEST_SKIP() << "mounting is not allowed here";
  UniqueFd data(::open(data_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto opened = open_private_folder(data.get(), "runtime", at, accounts_);
  ::umount2(at.c_str(), MNT_DETACH);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Device or resource busy (os error 16)");
  EXPECT_TRUE(named(data_, "runtime.set-aside-").empty());
}

// From the data folder down: a data folder others can write is refused, named; below it every
// step is judged and made.
TEST_F(PrivateFoldersTest, AFolderBelowTheDataFolderIsReachedOnlyThroughFoldersOfThePlayers) {
  auto made = open_private_folder(data_, "runtime/0123456789abcdef", accounts_);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(file_mode(data_ / "runtime") & 07777, 0700u);
  EXPECT_EQ(file_mode(data_ / "runtime" / "0123456789abcdef") & 07777, 0700u);

  fs::permissions(data_, fs::perms::all);
  auto refused = open_private_folder(data_, "runtime", accounts_);
  fs::permissions(data_, fs::perms::owner_all);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Other accounts can write " + data_.string() + "; nothing was changed");
}

// A removal goes only as far as the tree is the player's own: a folder another account owns or
// can write is not entered (what it holds may have been moved in, and the player's files in it
// are not the launcher's to delete), a file of another account's stays, and a link is removed
// as a link, never followed. What stays keeps the folders that hold it.
TEST_F(PrivateFoldersTest, ARemovalTakesOnlyWhatIsThePlayersOwn) {
  const fs::path outside = dir_.path() / "outside";
  write_file(outside / "target", "outside");
  const fs::path top = data_ / "0123456789abcdef";
  write_file(top / "OmbrevaleEngine.exe", "engine");
  write_file(top / "deep" / "deeper" / "file", "x");
  fs::create_symlink(outside / "target", top / "link-to-file");
  fs::create_directory_symlink(outside, top / "link-to-folder");
  write_file(top / "open" / "moved-in" / "file", "the player's, in a folder open to others");
  fs::permissions(top / "open", fs::perms::all);
  std::set<std::string> stays = {"open", "open/moved-in", "open/moved-in/file"};
  if (::geteuid() == 0) {
    write_file(top / "theirs" / "file", "another account's folder");
    ASSERT_EQ(::chown((top / "theirs").c_str(), testing::kOtherAccount, testing::kOtherAccount), 0);
    write_file(top / "their-file", "another account's file");
    ASSERT_EQ(::chown((top / "their-file").c_str(), testing::kOtherAccount, testing::kOtherAccount),
              0);
    stays.insert({"theirs", "theirs/file", "their-file"});
  }
  UniqueFd data(::open(data_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(remove_private_folder(data.get(), "0123456789abcdef", accounts_));
  EXPECT_EQ(tree(top), stays);
  EXPECT_EQ(tree(outside), std::set<std::string>{"target"});
  EXPECT_EQ(read_file(outside / "target"), "outside");

  // Once what is not the player's is gone, the rest goes.
  for (const auto& name : {"open", "theirs", "their-file"}) fs::remove_all(top / name);
  EXPECT_TRUE(remove_private_folder(data.get(), "0123456789abcdef", accounts_));
  EXPECT_FALSE(fs::exists(top));
  // A folder that is not the player's own itself is not entered at all.
  write_file(data_ / "open" / "file", "x");
  fs::permissions(data_ / "open", fs::perms::all);
  EXPECT_FALSE(remove_private_folder(data.get(), "open", accounts_));
  EXPECT_EQ(read_file(data_ / "open" / "file"), "x");
}

}  // namespace
}  // namespace ov
