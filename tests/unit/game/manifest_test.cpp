#include "game/manifest.h"
#include "core/player_texts.h"
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

const std::string kHex(64, 'a');

TEST(ManifestPathRules, Table) {
  const char* safe[] = {"a", "a/b", "a//b", "a/", ".a", "a.", "...", "dir/.x/file", "a/b./c"};
  const std::string unsafe[] = {"",       "/a",      "//server/share/a",
                                "./a",    ".",       "..",
                                "a/../b", "a/..",    "a/./b",
                                "a/.",    "a/b/./c", "C:/a",
                                "a:b",    "a\\b",    std::string("a\0b", 3),
                                "a\nb",   "a\x7f"};
  for (const char* p : safe) EXPECT_TRUE(is_safe_manifest_path(p)) << p;
  for (const auto& p : unsafe) EXPECT_FALSE(is_safe_manifest_path(p)) << p;
}

TEST(ManifestDigestRules, Table) {
  EXPECT_TRUE(is_sha256_hex(kHex));
  EXPECT_TRUE(is_sha256_hex(std::string(64, 'F')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
}

// Golden messages of the loader, each as the page shows them.
TEST(LoadManifest, GoldenMessages) {
  const std::string refusal(texts::kManifestRefused);
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // empty: loads
  };
  const Case cases[] = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"empty object", "{}", "missing field `files` at line 1 column 2"},
      {"capital Files", "{\"Files\":[]}", "missing field `files` at line 1 column 12"},
      {"empty list", "{\"files\":[]}", refusal},
      {"empty list, array form", "[[]]", refusal},
      {"array form of two lists", "[[],[]]", "trailing characters at line 1 column 5"},
      {"unsafe path", "{\"files\":[{\"path\":\"../x\",\"sha256\":\"" + kHex + "\"}]}", refusal},
      {"dot part inside a path", "{\"files\":[{\"path\":\"a/./b\",\"sha256\":\"" + kHex + "\"}]}",
       refusal},
      {"NUL in a path", "{\"files\":[{\"path\":\"a\\u0000b\",\"sha256\":\"" + kHex + "\"}]}",
       refusal},
      {"short digest", "{\"files\":[{\"path\":\"a\",\"sha256\":\"abc\"}]}", refusal},
      {"good", "{\"files\":[{\"path\":\"a\",\"sha256\":\"" + kHex + "\"}],\"x\":1}", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    fs::path file = dir.path() / "m.json";
    write_file(file, c.content);
    auto loaded = load_manifest(file.string());
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error();
    } else {
      ASSERT_FALSE(loaded.ok()) << c.name;
      EXPECT_EQ(loaded.error(), c.error) << c.name;
    }
  }
}

TEST(LoadManifest, EntriesInOrderAndBothForms) {
  TempDir dir;
  std::string upper(64, 'A');
  write_file(dir.path() / "a.json",
             "[[[\"x/y\",\"" + upper + "\"],{\"sha256\":\"" + kHex + "\",\"path\":\"x/y\"}]]");
  auto loaded = load_manifest((dir.path() / "a.json").string());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded.value().size(), 2u);
  EXPECT_EQ(loaded.value()[0].sha256, upper);  // passed on as written
  EXPECT_EQ(loaded.value()[1].path, "x/y");
}

TEST(LoadManifest, SizeLimitAndFileErrors) {
  TempDir dir;
  fs::path exact = dir.path() / "exact.json";
  std::string body = "{\"files\":[{\"path\":\"a\",\"sha256\":\"" + kHex + "\"}]}";
  write_file(exact, body + std::string(kManifestMaxBytes - body.size(), ' '));
  EXPECT_TRUE(load_manifest(exact.string()).ok());
  fs::path over = dir.path() / "over.json";
  write_file(over, "x");
  fs::resize_file(over, kManifestMaxBytes + 1);
  EXPECT_EQ(load_manifest(over.string()).error(), "Manifest exceeds 20 MB");
  EXPECT_EQ(load_manifest((dir.path() / "missing.json").string()).error(),
            "No such file or directory (os error 2)");
  fs::create_directories(dir.path() / "folder.json");
  EXPECT_EQ(load_manifest((dir.path() / "folder.json").string()).error(),
            "Is a directory (os error 21)");
}

}  // namespace
}  // namespace ov
