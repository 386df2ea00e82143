/*
 * Checks DirWalker, which yields one WalkEntry per call to next until it returns empty, each with
 * a type, size, depth, last-write time or an error text. The tests build small trees in a TempDir
 * and check that each entry comes once with folders before their contents, that links are reported
 * but never entered, and that max_depth and max_open bound the walk. They also check that failures
 * arrive as error entries while the walk goes on, and that a walk started from an open descriptor
 * lists what that descriptor held.
 */
#include "core/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "temp_dir.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

std::vector<WalkEntry> walk_all(DirWalker& w) {
  std::vector<WalkEntry> out;
  while (auto e = w.next()) out.push_back(*e);
  return out;
}

// The root becomes "." and other paths become relative to it, e.g. root/a/b gives "a/b", so the
// tables can key on short names.
std::string rel(const fs::path& root, const fs::path& p) {
  return p == root ? "." : p.lexically_relative(root).string();
}

TEST(Walk, ReportsEveryEntryOnceWithTypeSizeAndDepth) {
  TempDir dir;
  const fs::path root = dir / "game";
  fs::create_directories(root / "a" / "b");
  write_text(root / "top.pak", "12345");
  write_text(root / "a" / "b" / "deep.bin", "xy");
  write_text(root / "a" / "empty", "");
  // The link points back at the root; it must come out as one Link entry at depth 2, since
  // entering it would repeat the tree without end.
  fs::create_directory_symlink(root, root / "a" / "loop");  // a loop if links were followed
  // The link's target does not exist; it must still be a plain Link entry, not an error.
  fs::create_symlink(root / "absent", root / "dangling");
  ::mkfifo((root / "pipe").c_str(), 0600);

  DirWalker w(root);
  const auto items = walk_all(w);
  struct Expect {
    EntryType type;
    uint64_t size;
    size_t depth;
  };
  // Depth counts levels below the root, which is 0: a/b/deep.bin is three levels down, so depth 3.
  // Sizes are compared only for files, so the 0 given for other types is never checked.
  const std::map<std::string, Expect> expected = {
      {".", {EntryType::Dir, 0, 0}},
      {"top.pak", {EntryType::File, 5, 1}},
      {"a", {EntryType::Dir, 0, 1}},
      {"a/b", {EntryType::Dir, 0, 2}},
      {"a/b/deep.bin", {EntryType::File, 2, 3}},
      {"a/empty", {EntryType::File, 0, 2}},
      {"a/loop", {EntryType::Link, 0, 2}},
      {"dangling", {EntryType::Link, 0, 1}},
      {"pipe", {EntryType::Other, 0, 1}},
  };
  ASSERT_EQ(items.size(), expected.size());
  std::map<std::string, size_t> position;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& e = items[i];
    const std::string name = rel(root, e.path);
    EXPECT_FALSE(e.is_error()) << name << ": " << e.error;
    ASSERT_TRUE(expected.count(name)) << "unexpected " << name;
    const Expect& x = expected.at(name);
    EXPECT_EQ(e.type, x.type) << name;
    if (e.type == EntryType::File) {
      EXPECT_EQ(e.size, x.size) << name;
    }
    EXPECT_EQ(e.depth, x.depth) << name;
    // emplace fails for a name already seen, which catches an entry reported twice.
    EXPECT_TRUE(position.emplace(name, i).second) << "twice: " << name;
  }
  // The root comes first and every folder before its contents.
  EXPECT_EQ(position["."], 0u);
  EXPECT_LT(position["a"], position["a/b"]);
  EXPECT_LT(position["a/b"], position["a/b/deep.bin"]);
  EXPECT_LT(position["a"], position["a/loop"]);
}

TEST(Walk, MaxDepthLimitsReportAndDescent) {
  TempDir dir;
  fs::create_directories(dir / "r" / "a" / "b");
  write_text(dir / "r" / "a" / "b" / "f", "f");
  // The tree is r/a/b/f: depth 0 reports only r, 1 adds a, 2 adds b and 3 adds f, giving counts 1
  // to 4.
  for (auto [depth, count] : {std::pair<size_t, size_t>{0, 1}, {1, 2}, {2, 3}, {3, 4}}) {
    WalkOptions options;
    options.max_depth = depth;
    DirWalker w(dir / "r", options);
    EXPECT_EQ(walk_all(w).size(), count) << "max depth " << depth;
  }
}

TEST(Walk, RootThatIsNoFolderIsReportedAlone) {
  TempDir dir;
  fs::create_directories(dir / "real");
  write_text(dir / "real" / "f", "f");
  write_text(dir / "file", "abc");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // A root that is a symlink to a folder yields itself alone as a Link of size 0, never real/f.
  const std::tuple<const char*, EntryType, uint64_t> cases[] = {
      {"file", EntryType::File, 3},
      {"link", EntryType::Link, 0},  // links are not entered, not even as the root
  };
  for (const auto& [name, type, size] : cases) {
    DirWalker w(dir / name);
    const auto items = walk_all(w);
    ASSERT_EQ(items.size(), 1u) << name;
    EXPECT_EQ(items[0].type, type) << name;
    EXPECT_EQ(items[0].size, size) << name;
    EXPECT_EQ(items[0].depth, 0u) << name;
  }
}

TEST(Walk, MissingRootGivesOnlyItsError) {
  TempDir dir;
  DirWalker w(dir / "gone");
  const auto items = walk_all(w);
  ASSERT_EQ(items.size(), 1u);
  // The entry's error holds the system text with its number; walk_error_text adds the operation
  // and the path in front.
  EXPECT_EQ(items[0].error, "No such file or directory (os error 2)");
  EXPECT_EQ(walk_error_text(items[0]), "IO error for operation on " + (dir / "gone").string() +
                                           ": No such file or directory (os error 2)");
}

// A folder replaced by a file between being reported and being listed cannot be entered: the
// walk reports that and carries on with the rest.
TEST(Walk, UnlistableFolderGivesErrorItemAndWalkGoesOn) {
  TempDir dir;
  const fs::path root = dir / "r";
  fs::create_directories(root / "sub" / "inner");
  write_text(root / "a", "x");
  write_text(root / "b", "y");
  DirWalker w(root);
  bool replaced = false;
  size_t errors = 0;
  std::set<std::string> names;
  while (auto e = w.next()) {
    // The folder is swapped for a file after it is reported but before it is listed, so listing
    // fails with ENOTDIR; the replaced entry is not counted, and inner never appears.
    if (!replaced && e->path == root / "sub") {
      fs::remove_all(root / "sub");
      write_text(root / "sub", "file now");
      replaced = true;
      continue;
    }
    if (e->is_error()) {
      ++errors;
      EXPECT_EQ(e->path, root / "sub");
      EXPECT_EQ(e->error, "Not a directory (os error 20)");
      continue;
    }
    names.insert(rel(root, e->path));
  }
  EXPECT_TRUE(replaced);
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(names, (std::set<std::string>{".", "a", "b"}));
}

TEST(Walk, KeepsAtMostTheLimitOfListingsOpen) {
  TempDir dir;
  fs::path deep = dir / "r";
  // Builds the chain r/d0/…/d24, each level's parent holding two files of 1 and 2 bytes: 25 levels
  // give 50 files and 75 bytes, and the 25 folders plus r give 26.
  for (int i = 0; i < 25; ++i) {
    deep /= std::string("d").append(std::to_string(i));
    fs::create_directories(deep);
    const std::string number = std::to_string(i);
    write_text(deep.parent_path() / ("f" + number + "a"), "a");
    write_text(deep.parent_path() / ("f" + number + "b"), "bb");
  }
  // With a limit of 2 on a 25-deep chain the walker must close listings while still going deeper,
  // yet report every entry; open_listings is sampled after every step.
  for (size_t limit : {size_t{10}, size_t{2}}) {
    WalkOptions options;
    options.max_open = limit;
    DirWalker w(dir / "r", options);
    size_t files = 0, dirs = 0, most_open = 0;
    uint64_t bytes = 0;
    while (auto e = w.next()) {
      most_open = std::max(most_open, w.open_listings());
      EXPECT_FALSE(e->is_error()) << e->error;
      if (e->type == EntryType::File) {
        ++files;
        bytes += e->size;
      }
      if (e->type == EntryType::Dir) ++dirs;
    }
    EXPECT_LE(most_open, limit);
    EXPECT_EQ(files, 50u);
    EXPECT_EQ(bytes, 75u);
    EXPECT_EQ(dirs, 26u);
  }
}

// Walked through its open descriptor, a folder is listed as it was opened: a link that takes
// its name, or a subfolder's, afterwards leads the walk nowhere else. Files come with their
// last-write time.
TEST(Walk, ThroughAnOpenFolderNoLinkThatTakesANameLaterIsFollowed) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "r";
  const fs::path elsewhere = fs::canonical(dir.path()) / "elsewhere";
  fs::create_directories(root / "sub");
  fs::create_directories(root / "later");
  fs::create_directories(elsewhere / "sub");
  write_text(root / "top", "t");
  write_text(root / "sub" / "inner", "i");
  write_text(root / "later" / "kept", "k");
  write_text(elsewhere / "theirs", "x");
  write_text(elsewhere / "sub" / "theirs", "x");
  // 1'500'000'000 s and 250 ns should come back as 1'500'000'000'000'000'250 ns, so the
  // nanoseconds must survive.
  const timespec written{1'500'000'000, 250};
  const timespec times[2] = {written, written};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "top").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // After the open the root's name, and then a subfolder's when it is reported, lead elsewhere.
  fs::rename(root, dir / "r.moved");
  fs::create_directory_symlink(elsewhere, root);
  // The caller's descriptor is closed right after construction, so the walk cannot rely on it
  // staying open.
  DirWalker w(fd, root);
  ::close(fd);
  std::set<std::string> names;
  std::vector<std::string> errors;
  while (auto e = w.next()) {
    if (e->is_error()) {
      errors.push_back(rel(root, e->path) + ": " + e->error);
      continue;
    }
    names.insert(rel(root, e->path));
    if (e->path == root / "top") {
      EXPECT_EQ(e->modified_ns, 1'500'000'000'000'000'250);
    }
    // When sub is reported, its folder moves away and a link to elsewhere/sub takes its name;
    // listing it must fail with Not a directory rather than follow the link, which gives the one
    // expected error, while later/kept is still listed.
    if (e->path == root / "sub") {
      fs::rename(dir / "r.moved" / "sub", dir / "sub.moved");
      fs::create_directory_symlink(elsewhere / "sub", dir / "r.moved" / "sub");
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{".", "top", "sub", "later", "later/kept"}));
  EXPECT_EQ(errors, std::vector<std::string>{"sub: Not a directory (os error 20)"});
}

}  // namespace
}  // namespace ov
