/*
 * Tests the file helpers: a whole-file write read back, failures reported as system text, refusal
 * of special and oversized files before any byte is read, the inclusive size limit with
 * folder-relative names, and piecewise streaming that stops at a failing callback and can refuse
 * links.
 */
#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/platform/special_files.h"
#include "temp_dir.h"

namespace ov {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// A 1 MiB cap, so the 200000-byte blob below fits under it.
constexpr uint64_t kLimit = 1 << 20;

TEST(FileIo, WritesAndReadsBackEveryByte) {
  TempDir dir;
  std::string bytes(200000, '\0');
  // Byte i is i*7 cut to a char, so zero and other byte values occur and a dropped or moved byte
  // shows in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_whole_file(dir / "blob", bytes).ok());
  auto back = read_whole_file(dir / "blob", kLimit);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, bytes);
  // A second write truncates.
  ASSERT_TRUE(write_whole_file(dir / "blob", "short").ok());
  EXPECT_EQ(*read_whole_file(dir / "blob", kLimit), "short");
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
    auto read = read_whole_file(c.path, kLimit);
    ASSERT_FALSE(read.ok()) << c.path;
    // Each text is the system's message followed by the errno in parentheses.
    EXPECT_EQ(read.error(), c.text);
  }
  Status written = write_whole_file(dir / "folder", "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Is a directory (os error 21)");
  // Writing under a missing folder fails too; only the failure is checked, not its text.
  EXPECT_FALSE(write_whole_file(dir / "missing" / "child", "x").ok());
}

// Whatever stands at the name, the one way of reading answers at once, with the system's text,
// and holds nothing: a FIFO is not waited on, a device is not read, and a file over the limit
// is refused by its size before any byte is read.
TEST(FileIo, SpecialFilesAreRefusedAtOnceWithoutMemory) {
  TempDir dir;
  // Large, so that reading an endless device up to it would show in the peak memory.
  constexpr uint64_t kBigLimit = 512ull << 20;
  struct Case {
    testing::Special kind;
    const char* text;
  } cases[] = {
      {testing::Special::FifoWithoutWriter, "Invalid argument (os error 22)"},
      {testing::Special::FifoWithWriter, "Invalid argument (os error 22)"},
      {testing::Special::LinkToDevZero, "Invalid argument (os error 22)"},
      {testing::Special::Folder, "Is a directory (os error 21)"},
      {testing::Special::Socket, "No such device or address (os error 6)"},
      {testing::Special::Oversized, "File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::special_name(c.kind));
    const auto path = dir / "data.json";
    // All cases reuse the one name data.json in one folder.
    testing::PlantedFile planted(path, c.kind, kBigLimit);
    // Peak memory is reset just before the read, so the growth checked below belongs to this read
    // alone.
    testing::reset_peak_memory();
    const uint64_t before = testing::peak_memory_kib();
    LimitedRead read = testing::within<LimitedRead>(testing::kPatience, "read_file_limited", [&] {
      return read_file_limited(path, kBigLimit);
    });
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, c.text);
    // too_large is set only for the oversized file, which tells a size refusal apart from the
    // other failures that share ok == false.
    EXPECT_EQ(read.too_large, c.kind == testing::Special::Oversized);
    // A capacity equal to an empty string's shows that no buffer was reserved for the file's
    // bytes.
    EXPECT_EQ(read.bytes.capacity(), std::string().capacity());
    // Growth under 8 MiB against a 512 MiB limit shows that nothing near the limit was allocated.
    EXPECT_LT(testing::peak_memory_kib() - before, 8u << 10) << "KiB more at the peak";

    auto whole = testing::within<Result<std::string>>(
        testing::kPatience, "read_whole_file", [&] { return read_whole_file(path, kBigLimit); });
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error(), c.text);

    // Streaming takes no limit, so the oversized case is left out here.
    if (c.kind != testing::Special::Oversized) {
      bool called = false;
      Status streamed = testing::within<Status>(testing::kPatience, "stream_regular_file", [&] {
        return stream_regular_file(path, [&](std::string_view) -> Status {
          called = true;
          return {};
        });
      });
      ASSERT_FALSE(streamed.ok());
      EXPECT_EQ(streamed.error(), c.text);
      // The refusal comes before any piece, so the callback never runs.
      EXPECT_FALSE(called);
    }
  }
}

TEST(FileIo, TheLimitIsInclusiveAndRelativeNamesUseTheFolder) {
  TempDir dir;
  testing::write_text(dir / "exact", std::string(100, 'x'));
  LimitedRead read = read_file_limited(dir / "exact", 100);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.bytes.size(), 100u);
  // 100 bytes at a limit of 100 are read; at 99 the same file is refused with too_large set.
  EXPECT_TRUE(read_file_limited(dir / "exact", 99).too_large);

  int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // The overload taking a folder descriptor looks the name up in that folder, not in the working
  // directory.
  LimitedRead relative = read_file_limited(folder, "exact", 100);
  ::close(folder);
  EXPECT_TRUE(relative.ok) << relative.error;
}

TEST(FileIo, StreamingPassesEveryByteInPiecesAndStopsAtAFailingPiece) {
  TempDir dir;
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  testing::write_text(dir / "blob", bytes);
  std::string seen;
  size_t pieces = 0;
  ASSERT_TRUE(stream_regular_file(dir / "blob", [&](std::string_view piece) -> Status {
                ++pieces;
                // Pieces are at most 65536 bytes, so the 300000-byte file takes at least five of
                // them.
                EXPECT_LE(piece.size(), 65536u);
                seen.append(piece);
                return {};
              }).ok());
  EXPECT_EQ(seen, bytes);
  EXPECT_GT(pieces, 1u);

  Status stopped = stream_regular_file(
      dir / "blob", [](std::string_view) -> Status { return fail("disk full"); });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "disk full");

  // A link to a regular file is followed unless the caller forbids it.
  std::filesystem::create_symlink(dir / "blob", dir / "link");
  EXPECT_TRUE(
      stream_regular_file(dir / "link", [](std::string_view) -> Status { return {}; }).ok());
  Status refused = stream_regular_file(
      dir / "link", [](std::string_view) -> Status { return {}; }, O_NOFOLLOW);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Too many levels of symbolic links (os error 40)");
}

}  // namespace
}  // namespace ov
