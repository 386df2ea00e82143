#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "app/testing.h"
#include "core/sha256.h"
#include "fakes/platform/temp_files.h"
#include "game/file_digest.h"
#include "other_volume.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}
using testing_files::read_file;

std::string hex(const FileDigest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
MoveOptions with_replace(bool replace) {
  MoveOptions options;
  options.replace = replace;
  return options;
}
size_t entries_in(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(Sha256File, DigestsWholeContentAcrossBufferBoundaries) {
  testing::TempDir dir;
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    const fs::path file = dir.path() / std::string("f").append(std::to_string(size));
    put(file, bytes);
    auto digest = sha256_file(file);
    ASSERT_TRUE(digest.ok()) << size;
    EXPECT_EQ(hex(digest.value()), sha256_hex(bytes)) << size;
  }
  EXPECT_EQ(hex(sha256_file(dir.path() / "f0").value()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256File, OpenAndReadFailuresGiveTheSystemText) {
  testing::TempDir dir;
  auto missing = sha256_file(dir.path() / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = sha256_file(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST(MoveWithBackup, SameVolume) {
  testing::TempDir dir;
  const fs::path s = dir.path() / "s", d = dir.path() / "d";
  put(s, "new");
  ASSERT_TRUE(move_with_backup(s, d).ok());
  EXPECT_FALSE(fs::exists(s));
  EXPECT_EQ(read_file(d), "new");

  put(s, "newer");  // replaces an existing destination by default
  ASSERT_TRUE(move_with_backup(s, d).ok());
  EXPECT_EQ(read_file(d), "newer");

  auto missing = move_with_backup(dir.path() / "gone", dir.path() / "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST(MoveWithBackup, NoReplaceLeavesAnythingAtTheDestinationAlone) {
  testing::TempDir dir;
  const fs::path s = dir.path() / "s";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"file", [](const fs::path& d) { put(d, "keep"); }},
      {"dangling link", [&](const fs::path& d) { fs::create_symlink(dir.path() / "target", d); }},
      {"folder", [](const fs::path& d) { fs::create_directory(d); }},
  };
  for (const auto& c : cases) {
    put(s, "moving");
    const fs::path d = dir.path() / c.name;
    c.make(d);
    auto moved = move_with_backup(s, d, with_replace(false));
    ASSERT_FALSE(moved.ok()) << c.name;
    EXPECT_EQ(moved.error(), "File exists (os error 17)") << c.name;
    EXPECT_EQ(read_file(s), "moving") << c.name;
  }
  EXPECT_EQ(read_file(dir.path() / "file"), "keep");
  EXPECT_FALSE(fs::exists(dir.path() / "target"));
}

TEST(MoveWithBackup, AcrossVolumesCopiesVerifiesAndRemovesTheSource) {
  testing::OtherVolume other;
  if (!other.path) GTEST_SKIP() << "no /dev/shm";
  testing::TempDir dir;
  const std::string bytes(70000, 'z');
  for (bool replace : {true, false}) {
    const fs::path s = dir.path() / "s",
                   d = *other.path / std::string("d").append(std::to_string(replace));
    put(s, bytes);
    ASSERT_TRUE(move_with_backup(s, d, with_replace(replace)).ok());
    EXPECT_FALSE(fs::exists(s));
    EXPECT_EQ(read_file(d), bytes);
  }
  EXPECT_EQ(entries_in(*other.path), 2u);  // no temporary copy left beside them

  // Without replacing, an existing file stops the move after the copy; nothing is left over.
  const fs::path s = dir.path() / "s";
  put(s, "again");
  auto refused = move_with_backup(s, *other.path / "d0", with_replace(false));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(s), "again");
  EXPECT_EQ(read_file(*other.path / "d0"), bytes);
  EXPECT_EQ(entries_in(*other.path), 2u);
}

TEST(MoveWithBackup, AcrossVolumesAChangedSourceLeavesNoCopy) {
  testing::OtherVolume other;
  if (!other.path) GTEST_SKIP() << "no /dev/shm";
  testing::TempDir dir;
  const fs::path s = dir.path() / "s", d = *other.path / "d";
  put(s, "line 1\n");
  MoveOptions options;
  options.after_copy = [&](const fs::path& copy) {
    EXPECT_EQ(copy.parent_path(), d.parent_path());
    EXPECT_FALSE(fs::exists(d));
    std::ofstream(s, std::ios::app) << "line 2\n";
  };
  auto moved = move_with_backup(s, d, options);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "File changed during backup; original retained");
  EXPECT_EQ(read_file(s), "line 1\nline 2\n");
  EXPECT_EQ(entries_in(*other.path), 0u);

  // A destination folder that does not exist: the system's error, the source stays.
  auto no_folder = move_with_backup(s, *other.path / "missing" / "d");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(s));
}

}  // namespace
}  // namespace ov
