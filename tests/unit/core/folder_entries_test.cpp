#include "core/folder_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "temp_dir.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A folder of the player's with files, a folder below it and links that lead out of it: the
// folder goes with everything in it, and what the links lead to stays. A link at the name, a
// file at the name and a folder of another account are left as they are.
TEST(FolderEntries, RemovesAnOwnFolderAndNothingALinkInItLeadsTo) {
  TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "deep");
  write_text(outside / "keep.txt", "kept");
  write_text(outside / "deep" / "keep.txt", "kept");

  const fs::path gone = dir / "gone";
  fs::create_directories(gone / "a" / "b" / "c");
  write_text(gone / "file", std::string(4096, 'x'));
  write_text(gone / "a" / "b" / "c" / "file", "x");
  fs::create_directory_symlink(outside, gone / "a" / "to-outside");
  fs::create_symlink(outside / "keep.txt", gone / "a" / "b" / "to-file");
  fs::create_symlink(dir / "nowhere", gone / "dangling");
  ::mkfifo((gone / "pipe").c_str(), 0600);

  fs::create_directory_symlink(outside, dir / "link");
  write_text(dir / "plain", "a file");
  const fs::path others = dir / "others";
  fs::create_directories(others);
  write_text(others / "theirs.txt", "theirs");
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  }

  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto names = entry_names(fd);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"gone", "link", "others", "outside", "plain"}));
  // A second listing of the same descriptor sees the same entries.
  auto again = entry_names(fd);
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, names);

  EXPECT_TRUE(remove_own_folder(fd, "gone"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  EXPECT_FALSE(remove_own_folder(fd, "link"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_FALSE(remove_own_folder(fd, "plain"));
  EXPECT_EQ(read_text(dir / "plain"), "a file");
  if (as_root) {
    EXPECT_FALSE(remove_own_folder(fd, "others"));
    EXPECT_EQ(read_text(others / "theirs.txt"), "theirs");
  }
  EXPECT_FALSE(remove_own_folder(fd, "missing"));
  ::close(fd);
  EXPECT_EQ(read_text(outside / "keep.txt"), "kept");
  EXPECT_EQ(read_text(outside / "deep" / "keep.txt"), "kept");
}

}  // namespace
}  // namespace ov
