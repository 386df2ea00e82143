#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

namespace ov {
namespace {

using testing::TempDir;

TEST(FileIo, WritesAndReadsBackEveryByte) {
  TempDir dir;
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_whole_file(dir / "blob", bytes).ok());
  auto back = read_whole_file(dir / "blob");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, bytes);
  // A second write truncates.
  ASSERT_TRUE(write_whole_file(dir / "blob", "short").ok());
  EXPECT_EQ(*read_whole_file(dir / "blob"), "short");
}

TEST(FileIo, FailuresAnswerTheSystemTextWithoutThePath) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::filesystem::path path;
    std::string text;
  } cases[] = {
      {dir / "missing", "No such file or directory (os error 2)"},
      {dir / "folder", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto read = read_whole_file(c.path);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error(), c.text);
  }
  Status written = write_whole_file(dir / "folder", "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Is a directory (os error 21)");
  EXPECT_FALSE(write_whole_file(dir / "missing" / "child", "x").ok());
}

TEST(FileIo, AFifoWithoutWriterDoesNotBlock) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto read = read_whole_file(dir / "pipe");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "");
}

}  // namespace
}  // namespace ov
