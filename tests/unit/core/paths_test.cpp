#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

TEST(Paths, InsideOrEqualComparesComponents) {
  struct Case {
    const char* inner;
    const char* outer;
    bool inside;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},   {"/a/b/c", "/a/b", true}, {"/a/b/", "/a/b", true},
      {"/a/b", "/a/b/", true},  {"/a/bc", "/a/b", false}, {"/a", "/a/b", false},
      {"/A/b", "/a/b", false},  {"/x", "/", true},        {"a/b", "/a", false},
      {"/a/./b", "/a/b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_inside_or_equal(c.inner, c.outer), c.inside) << c.inner << " in " << c.outer;
  }
}

TEST(Paths, ParentOrEmpty) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", ""}, {"/a", "/"}, {"/a/b", "/a"}, {"/a/b/", "/a"}, {"a", ""}, {"a/b", "a"},
  };
  for (const auto& [path, parent] : cases) {
    EXPECT_EQ(parent_or_empty(path), fs::path(parent)) << path;
  }
}

TEST(Paths, CanonicalResolvesLinksAndHidesPathInErrors) {
  testing::TempDir dir;
  fs::create_directories(dir / "real" / "sub");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto c = canonical_path(dir / "link" / "sub" / ".." / "sub");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(*c, fs::canonical(dir.path()) / "real" / "sub");

  auto missing = canonical_path(dir / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Paths, PrivateFoldersAreMadeForThePlayerAloneAndExistingOnesKeepTheirMode) {
  testing::TempDir dir;
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  // An earlier version's folder, open to others.
  ASSERT_EQ(::mkdir((dir / "old").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0755), 0);
  ASSERT_TRUE(make_private_folders(dir / "old" / "a" / "b/").ok());
  EXPECT_EQ(mode(dir / "old"), 0755u);
  EXPECT_EQ(mode(dir / "old" / "a"), 0700u);
  EXPECT_EQ(mode(dir / "old" / "a" / "b"), 0700u);
  EXPECT_TRUE(make_private_folders(dir / "old" / "a").ok());

  testing::write_text(dir / "file", "x");
  for (const fs::path& blocked : {dir / "file", dir / "file" / "sub"}) {
    auto made = make_private_folders(blocked);
    ASSERT_FALSE(made.ok()) << blocked;
    EXPECT_EQ(made.error(), "Not a directory (os error 20)");
  }
}

TEST(Paths, TextOfIllFormedNameIsLossy) {
  EXPECT_EQ(path_text_lossy(fs::path("/g/caf\xC3\xA9")), "/g/caf\xC3\xA9");
  EXPECT_EQ(path_text_lossy(fs::path("/g/\xFFx")), "/g/\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace ov
