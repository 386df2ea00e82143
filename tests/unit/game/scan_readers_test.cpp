// The scan with several reader threads: its events and its answer are those of one reader,
// byte for byte, whatever the manifest, its faults and the moment of a cancel.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/sha256.h"
#include "fakes/platform/temp_files.h"
#include "fakes/waits.h"
#include "game/scan.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

// A game folder with files of one to several reads each, and the things that cannot be read.
struct GameFolder {
  TempDir dir;
  fs::path game = fs::canonical(dir.path()) / "game";
  std::map<std::string, std::string> contents;

  GameFolder() {
    for (int i = 0; i < 10; ++i) {
      std::string content;
      for (size_t k = 0; k < static_cast<size_t>(i) * 70001; ++k)
        content += static_cast<char>('a' + (k * 7 + i) % 26);
      add(std::string("p").append(std::to_string(i)).append(".pak"), content);
    }
    add("sub/deep.pak", std::string(kScanReadSize + 1, 'd'));
    fs::create_directories(game / "maps");
    ::mkfifo((game / "pipe").c_str(), 0600);
    write_file(dir.path() / "outside.pak", "out");
    fs::create_symlink(dir.path() / "outside.pak", game / "escape.pak");
  }
  void add(const std::string& name, const std::string& content) {
    write_file(game / name, content);
    contents[name] = content;
  }
  ManifestFile good(const std::string& name) const { return {name, sha256_hex(contents.at(name))}; }
  ManifestFile upper(const std::string& name) const {
    std::string hex = sha256_hex(contents.at(name));
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return {name, hex};
  }
  static ManifestFile bad(const std::string& name) { return {name, sha256_hex("not it")}; }
};

// Faults placed by file and read number, and a cancel placed at one point of the list; each
// lands at the same place in list order whichever thread reads the file.
struct Plan {
  std::string name;
  std::vector<ManifestFile> manifest;
  std::string fail_file;  // this file's read number fail_read fails with EIO
  int fail_read = 0;
  std::string cancel_file;  // the cancel arrives during this file's read number cancel_read
  int cancel_read = 0;
  size_t cancel_with_event = 0;  // the cancel arrives while this event (1, 2, …) is sent
  bool cancel_at_start = false;
  // The one-reader answer, so that a plan cannot pass by doing nothing.
  int files = 0;
  int issues = 0;
  bool cancelled = false;
};

struct Recording {
  std::vector<std::string> events;
  std::string summary;
};

std::string name_of(int fd, const fs::path& game) {
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).lexically_relative(game).string();
}

Recording run(const GameFolder& folder, const Plan& plan, size_t threads) {
  std::atomic<bool> cancel{plan.cancel_at_start};
  std::mutex mutex;
  std::condition_variable moved;
  size_t reached = 0;  // entries taken up by the scan
  std::map<std::string, int> reads;
  size_t cancel_entry = 0;
  for (size_t i = 0; i < plan.manifest.size(); ++i)
    if (plan.manifest[i].path == plan.cancel_file) cancel_entry = i;

  Recording out;
  ScanEnv env;
  env.threads = threads;
  env.rotational_lookup = [](const fs::path&) { return false; };
  env.now = [] { return std::chrono::nanoseconds(7'000'000'000); };
  env.emit_progress = [&](const Json& payload) {
    out.events.push_back(payload.dump());
    if (out.events.size() == plan.cancel_with_event) cancel = true;
  };
  env.before_entry = [&](size_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    reached = index + 1;
    moved.notify_all();
  };
  env.read = [&](int fd, void* buffer, size_t size) -> ssize_t {
    const std::string name = name_of(fd, folder.game);
    bool fail = false;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (name == plan.cancel_file) {
        // A reader running ahead waits until the scan has taken this entry up, which is where
        // one reader would be when the cancel arrives.
        moved.wait(lock, [&] { return reached > cancel_entry; });
      }
      const int n = ++reads[name];
      if (name == plan.cancel_file && n == plan.cancel_read) cancel = true;
      fail = name == plan.fail_file && n == plan.fail_read;
    }
    if (fail) {
      errno = EIO;
      return -1;
    }
    return ::read(fd, buffer, size);
  };
  out.summary = run_game_scan(folder.game, plan.manifest, cancel, env).dump();
  return out;
}

std::vector<Plan> plans(const GameFolder& f) {
  std::vector<ManifestFile> all;
  for (int i = 0; i < 10; ++i) all.push_back(f.good("p" + std::to_string(i) + ".pak"));
  all.push_back(f.good("sub/deep.pak"));

  std::vector<ManifestFile> mixed = {
      f.good("p3.pak"),
      f.bad("p4.pak"),
      {"gone.pak", sha256_hex("")},
      f.upper("p5.pak"),
      {"maps", sha256_hex("")},
      {"pipe", sha256_hex("")},
      {"escape.pak", sha256_hex("out")},
      f.good("p0.pak"),
      f.bad("sub/deep.pak"),
      f.good("p9.pak"),
      {"../p1.pak", sha256_hex("")},
  };

  std::vector<ManifestFile> many;
  for (int i = 0; i < 150; ++i) {
    if (i % 3 == 0)
      many.push_back({"missing" + std::to_string(i), sha256_hex("")});
    else
      many.push_back(f.bad(std::string("p").append(std::to_string(i % 10)).append(".pak")));
  }

  std::vector<Plan> out;
  auto add = [&](std::string name, const std::vector<ManifestFile>& manifest, int files, int issues,
                 bool cancelled) -> Plan& {
    Plan& p = out.emplace_back();
    p.name = std::move(name);
    p.manifest = manifest;
    p.files = files;
    p.issues = issues;
    p.cancelled = cancelled;
    return p;
  };
  add("all match", all, 11, 0, false);
  add("missing, mismatched and unreadable", mixed, 11, 7, false);
  Plan& failing = add("a read fails mid-file", all, 11, 2, false);
  failing.fail_file = "p6.pak";
  failing.fail_read = 2;
  add("more than 100 problems", many, 150, 150, false);
  add("cancel before the scan", all, 0, 0, true).cancel_at_start = true;
  add("cancel while the first event is sent", all, 1, 0, true).cancel_with_event = 1;
  add("cancel between problems", many, 104, 104, true).cancel_with_event = 104;
  add("cancel while the last event is sent", all, 11, 0, true).cancel_with_event = 11;
  struct InRead {
    const char* name;
    const std::vector<ManifestFile>& manifest;
    const char* file;
    int read, files, issues;
  };
  for (const InRead& c : {
           InRead{"cancel in the first read of an entry", all, "p3.pak", 1, 4, 0},
           InRead{"cancel in a later read of an entry", mixed, "p9.pak", 3, 10, 6},
           InRead{"cancel in the last entry", all, "sub/deep.pak", 2, 11, 0},
       }) {
    Plan& p = add(c.name, c.manifest, c.files, c.issues, true);
    p.cancel_file = c.file;
    p.cancel_read = c.read;
  }
  return out;
}

TEST(ScanReaders, SameEventsAndAnswerAsOneReader) {
  GameFolder folder;
  for (const Plan& plan : plans(folder)) {
    const Recording one = run(folder, plan, 1);
    Json summary = Json::parse(one.summary);
    EXPECT_EQ(summary["files"], plan.files) << plan.name;
    EXPECT_EQ(summary["issues"], plan.issues) << plan.name;
    EXPECT_EQ(summary["cancelled"], plan.cancelled) << plan.name;
    EXPECT_EQ(one.events.size(), static_cast<size_t>(plan.files)) << plan.name;
    for (size_t threads : {2, 3, 8}) {
      // Several rounds, since the readers' timing differs from one to the next.
      for (int round = 0; round < 3; ++round) {
        const Recording several = run(folder, plan, threads);
        EXPECT_EQ(several.events, one.events)
            << plan.name << ", " << threads << " threads, round " << round;
        EXPECT_EQ(several.summary, one.summary)
            << plan.name << ", " << threads << " threads, round " << round;
      }
    }
  }
}

TEST(ScanReaders, SeveralReadAtOnceUnlessTheDiskSpins) {
  GameFolder folder;
  const std::vector<ManifestFile> manifest = {folder.good("p1.pak"), folder.good("p2.pak")};
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable started;
  std::set<std::string> reading;
  std::set<std::thread::id> threads;
  std::vector<fs::path> asked;

  auto record = [&](int fd, void* buffer, size_t size) -> ssize_t {
    {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
      reading.insert(name_of(fd, folder.game));
    }
    started.notify_all();
    return ::read(fd, buffer, size);
  };

  // Not spinning: p1 is read while p2 is being read too.
  ScanEnv env;
  env.threads = 4;
  env.rotational_lookup = [&](const fs::path& f) {
    asked.push_back(f);
    return false;
  };
  bool overlapped = false;
  env.read = [&](int fd, void* buffer, size_t size) -> ssize_t {
    if (name_of(fd, folder.game) == "p1.pak") {
      std::unique_lock<std::mutex> lock(mutex);
      // Bounded, so that a single reader fails here instead of hanging.
      overlapped = overlapped || started.wait_for(lock, testing::kPatience,
                                                  [&] { return reading.count("p2.pak") > 0; });
    }
    return record(fd, buffer, size);
  };
  Json summary = run_game_scan(folder.game, manifest, cancel, env);
  EXPECT_EQ(summary["passed"], 2);
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(asked, std::vector<fs::path>{folder.game});

  // Spinning: one reader, the scan's own thread.
  threads.clear();
  env.read = record;
  env.rotational_lookup = [](const fs::path&) { return true; };
  summary = run_game_scan(folder.game, manifest, cancel, env);
  EXPECT_EQ(summary["passed"], 2);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace ov
