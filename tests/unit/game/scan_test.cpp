/*
 * Checks run_game_scan in two modes. With a manifest it hashes each listed file and compares
 * digests; without one it walks the game folder and only reads the files. Each case builds files
 * in a temporary folder through ScanRig. A swapped-in read function places faults, cancels or
 * clock steps at chosen reads. The test then compares the returned summary and the progress events
 * the scan sent. The summary's full form adds passed and seconds to the six keys that the
 * cancel-before-start case lists.
 */
#include "game/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "core/sha256.h"
#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testing_files::TempDir;
using testing_files::write_file;

// A scan's surroundings: a clock that moves only when told, and the events it sent.
struct ScanRig {
  TempDir dir;
  // The game folder lies under the canonical form of the temp folder, so the root handed to the
  // scan is spelled without links.
  fs::path game = fs::canonical(dir.path()) / "game";
  // Starts at one second, not zero; the cases only move it forward, so expected events depend on
  // how far it moves.
  nanoseconds clock{1'000'000'000};
  std::vector<Json> events;
  // A test sets this before the call, or from inside a read stub to cut the scan at a chosen read.
  std::atomic<bool> cancel{false};
  ScanEnv env;
  ScanRig() {
    fs::create_directories(game);
    // One reader: these cases place their faults and cancels by the order of reads. The
    // same outcomes with several readers are checked in scan_readers_test.
    env.threads = 1;
    // The scan sees time only through this, so time stands still unless a read stub advances
    // clock.
    env.now = [this] { return clock; };
    env.emit_progress = [this](const Json& p) { events.push_back(p); };
  }
  // std::nullopt selects the readability walk; a vector selects the manifest check.
  Json scan(std::optional<std::vector<ManifestFile>> manifest) {
    return run_game_scan(game, manifest, cancel, env);
  }
};

// Builds a manifest line whose digest is the SHA-256 of content, so the file passes only if it
// holds exactly that text.
ManifestFile entry(const std::string& path, const std::string& content) {
  return {path, sha256_hex(content)};
}

TEST(RunGameScan, ManifestCasesTable) {
  ScanRig rig;
  write_file(rig.game / "a.pak", "alpha");
  write_file(rig.game / "sub/b.pak", "bravo");
  write_file(rig.game / "empty", "");
  fs::create_directories(rig.game / "folder");
  write_file(rig.dir.path() / "outside.pak", "out");
  fs::create_symlink(rig.dir.path() / "outside.pak", rig.game / "escape.pak");
  std::string upper = sha256_hex("bravo");
  // An upper-case copy of the digest; sub/b.pak is still expected to pass, so letter case in
  // digests does not matter.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::vector<ManifestFile> manifest = {
      entry("a.pak", "alpha"),      // match
      {"sub/b.pak", upper},         // upper-case digest matches
      entry("empty", ""),           // empty input digest
      entry("a.pak", "not alpha"),  // mismatch
      entry("missing.pak", "x"),    // missing
      entry("escape.pak", "out"),   // link out of the folder
      entry("folder", ""),          // a folder resolves but cannot be read
  };
  // Traced: a.pak, sub/b.pak and empty pass (3). The second a.pak entry, missing.pak, the link
  // leading out of the folder and the folder fail (4).
  Json summary = rig.scan(manifest);
  EXPECT_EQ(summary["files"], 7);
  EXPECT_EQ(summary["passed"], 3);
  EXPECT_EQ(summary["issues"], 4);
  // a.pak is read once per entry naming it, so its five bytes count twice. missing.pak and
  // escape.pak are never read, and empty and folder add nothing: 5 + 5 + 0 + 5 = 15.
  EXPECT_EQ(summary["bytes"], 5 + 5 + 0 + 5);
  EXPECT_EQ(summary["verified"], true);
  EXPECT_EQ(summary["cancelled"], false);
  // Errors keep manifest order. A missing file and a link leading out of the folder share one
  // text. The folder fails only on reading, with errno 21.
  EXPECT_EQ(summary["errors"],
            (Json{"Hash mismatch: a.pak", "Missing / outside root: missing.pak",
                  "Missing / outside root: escape.pak", "folder: Is a directory (os error 21)"}));
  // There is one event per manifest entry although the clock never moves. events[1] follows
  // sub/b.pak, with 5 + 5 = 10 bytes so far and the manifest's 7 entries as total.
  ASSERT_EQ(rig.events.size(), 7u);
  EXPECT_EQ(rig.events[1], (Json{{"bytes", 10},
                                 {"current", "sub/b.pak"},
                                 {"files", 2},
                                 {"total", 7},
                                 {"verified", true}}));
  EXPECT_EQ(summary.size(), 8u);
}

TEST(RunGameScan, FifoInTheManifestIsAnOpenFailureWithoutBlocking) {
  ScanRig rig;
  // A FIFO with no writer: a blocking open for reading would wait forever, so the expected outcome
  // is an open failure with errno 22.
  ASSERT_EQ(::mkfifo((rig.game / "pipe").c_str(), 0600), 0);
  Json summary = rig.scan(std::vector<ManifestFile>{entry("pipe", "")});
  EXPECT_EQ(summary["errors"], Json{"pipe: Invalid argument (os error 22)"});
  EXPECT_EQ(summary["issues"], 1);
}

TEST(RunGameScan, ReadFailureMidFileGivesTwoTexts) {
  ScanRig rig;
  // Two full reads plus ten bytes, so the failing second read lands inside the file.
  write_file(rig.game / "big.pak", std::string(kScanReadSize * 2 + 10, 'x'));
  int reads = 0;
  rig.env.read = [&](int fd, void* buf, size_t size) -> ssize_t {
    if (++reads == 2) {
      errno = EIO;
      return -1;
    }
    return ::read(fd, buf, size);
  };
  Json summary = rig.scan(std::vector<ManifestFile>{entry("big.pak", "whatever")});
  // The read error comes first, then a mismatch for the same file: two issues for one entry.
  EXPECT_EQ(summary["errors"],
            (Json{"big.pak: Input/output error (os error 5)", "Hash mismatch: big.pak"}));
  EXPECT_EQ(summary["issues"], 2);
  // Only the first read's bytes count; nothing after the failure adds to bytes.
  EXPECT_EQ(summary["bytes"], kScanReadSize);
}

TEST(RunGameScan, CancelBeforeStartAndMidFile) {
  {
    ScanRig rig;
    write_file(rig.game / "a", "a");
    // When the flag is set before the call, the manifest scan returns the six-key cancelled form
    // and sends no event.
    rig.cancel = true;
    Json summary = rig.scan(std::vector<ManifestFile>{entry("a", "a")});
    EXPECT_EQ(summary, (Json{{"bytes", 0},
                             {"cancelled", true},
                             {"errors", Json::array()},
                             {"files", 0},
                             {"issues", 0},
                             {"verified", true}}));
    EXPECT_TRUE(rig.events.empty());
    // The walk answers the same way, with verified false.
    Json walk = rig.scan(std::nullopt);
    EXPECT_EQ(walk["verified"], false);
    EXPECT_EQ(walk["files"], 0);
    EXPECT_FALSE(walk.contains("seconds"));
  }
  {
    // Cancelled while the first of two files is read: no mismatch for the cut file, its
    // event is sent, and the next entry answers the cancelled form.
    ScanRig rig;
    std::string content(kScanReadSize * 3, 'c');
    write_file(rig.game / "a", content);
    write_file(rig.game / "b", "b");
    // Raises the flag before each read but still reads, so a's first chunk is read and counted and
    // nothing after it.
    rig.env.read = [&](int fd, void* buf, size_t size) -> ssize_t {
      rig.cancel = true;
      return ::read(fd, buf, size);
    };
    Json summary = rig.scan(std::vector<ManifestFile>{entry("a", content), entry("b", "b")});
    EXPECT_EQ(summary["cancelled"], true);
    // The cut file counts as a file, but as neither pass nor issue, and b is never reached.
    EXPECT_EQ(summary["files"], 1);
    EXPECT_EQ(summary["issues"], 0);
    EXPECT_EQ(summary["bytes"], kScanReadSize);
    EXPECT_FALSE(summary.contains("passed"));
    EXPECT_EQ(rig.events.size(), 1u);
  }
  {
    // The last entry cut short: the full form with cancelled true.
    ScanRig rig;
    std::string content(kScanReadSize * 2, 'c');
    write_file(rig.game / "a", content);
    rig.env.read = [&](int fd, void* buf, size_t size) -> ssize_t {
      rig.cancel = true;
      return ::read(fd, buf, size);
    };
    Json summary = rig.scan(std::vector<ManifestFile>{entry("a", content)});
    EXPECT_EQ(summary["cancelled"], true);
    EXPECT_EQ(summary["passed"], 0);
    EXPECT_EQ(summary["errors"], Json::array());
    EXPECT_TRUE(summary.contains("seconds"));
  }
}

TEST(RunGameScan, HundredFiftyMissingEntries) {
  ScanRig rig;
  std::vector<ManifestFile> manifest;
  for (int i = 0; i < 150; ++i)
    manifest.push_back(entry(std::string("m").append(std::to_string(i)), ""));
  Json summary = rig.scan(manifest);
  EXPECT_EQ(summary["issues"], 150);
  // All 150 entries count as issues, but the error list stops at the first 100 texts, ending with
  // m99.
  ASSERT_EQ(summary["errors"].size(), 100u);
  EXPECT_EQ(summary["errors"][99], "Missing / outside root: m99");
  EXPECT_EQ(rig.events.size(), 150u);
  EXPECT_EQ(rig.events.back()["files"], 150);
}

TEST(RunGameScan, ReadabilityScan) {
  ScanRig rig;
  write_file(rig.game / "a", "12345");
  write_file(rig.game / "d/b", "123");
  // A link to a beside a FIFO in a subfolder. files is 3 and bytes is 5 + 3 = 8, so the walk
  // neither reads nor counts the link.
  fs::create_symlink(rig.game / "a", rig.game / "link");
  ASSERT_EQ(::mkfifo((rig.game / "d/pipe").c_str(), 0600), 0);
  Json summary = rig.scan(std::nullopt);
  EXPECT_EQ(summary["files"], 3);  // the FIFO counts, fails to open, and does not block
  EXPECT_EQ(summary["bytes"], 8);
  EXPECT_EQ(summary["passed"], 0);
  EXPECT_EQ(summary["issues"], 1);
  EXPECT_EQ(summary["errors"], Json{"pipe: Invalid argument (os error 22)"});
  EXPECT_EQ(summary["verified"], false);
  // Unlike the manifest scan, the walk sends events only as the clock moves.
  EXPECT_TRUE(rig.events.empty());  // the clock did not move
}

TEST(RunGameScan, ReadabilityScanOfEmptyFolderAndWalkErrors) {
  ScanRig rig;
  Json summary = rig.scan(std::nullopt);
  EXPECT_EQ(summary["files"], 0);
  EXPECT_EQ(summary["cancelled"], false);
  fs::path missing = rig.game / "nope";
  // A root that does not exist yields one walk error naming its full path, with errno 2.
  Json gone = run_game_scan(missing, std::nullopt, rig.cancel, rig.env);
  ASSERT_EQ(gone["errors"].size(), 1u);
  EXPECT_EQ(gone["errors"][0], "IO error for operation on " + missing.string() +
                                   ": No such file or directory (os error 2)");
}

TEST(RunGameScan, ProgressByInterval) {
  // Each file takes 50 ms: the first event follows the third file.
  ScanRig rig;
  for (int i = 0; i < 7; ++i)
    write_file(rig.game / std::string("f").append(std::to_string(i)), "x");
  rig.env.read = [&](int fd, void* buf, size_t size) -> ssize_t {
    ssize_t n = ::read(fd, buf, size);
    if (n == 0) rig.clock += milliseconds(50);
    return n;
  };
  rig.scan(std::nullopt);
  // Traced: the clock reaches 50, 100 and then 150 ms after the third file, which sends the first
  // event. The sixth file sends the second event 150 ms later. The seventh adds only 50 ms and
  // sends nothing.
  ASSERT_EQ(rig.events.size(), 2u);
  EXPECT_EQ(rig.events[0]["files"], 3);
  // The walk has no total, so total is null.
  EXPECT_EQ(rig.events[0]["total"], nullptr);
  EXPECT_EQ(rig.events[0]["verified"], false);
  EXPECT_EQ(rig.events[1]["files"], 6);
}

TEST(RunGameScan, IntervalIsWholeMilliseconds) {
  ScanRig rig;
  write_file(rig.game / "a", "x");
  write_file(rig.game / "b", "x");
  int file = 0;
  rig.env.read = [&](int fd, void* buf, size_t size) -> ssize_t {
    ssize_t n = ::read(fd, buf, size);
    // The first file moves the clock 120,999,999 ns, which is 120 whole milliseconds, and no event
    // is sent. The second file's single nanosecond brings it to 121 and the event follows.
    if (n == 0) rig.clock += (++file == 1) ? nanoseconds(120'999'999) : nanoseconds(1);
    return n;
  };
  rig.scan(std::nullopt);
  ASSERT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.events[0]["files"], 2);
}

TEST(ScanSeconds, SinglePrecision) {
  // Seconds pass through single precision: 1.5 is exact in a float, but a float's 0.1 widened to
  // double reads 0.10000000149011612. A negative duration gives 0.
  EXPECT_EQ(scan_seconds(milliseconds(1500)), 1.5);
  EXPECT_EQ(scan_seconds(milliseconds(100)), 0.10000000149011612);
  EXPECT_EQ(scan_seconds(nanoseconds(-5)), 0.0);
}

}  // namespace
}  // namespace ov
