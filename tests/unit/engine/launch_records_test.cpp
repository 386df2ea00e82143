// The engine's record of a launch: written whole into the launch records' folder, and where the
// folder cannot be made or the record cannot be written, logged once and tried again at the next
// write, so the record follows the launch once the player has fixed what the launcher told.
#include "launch_records.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/small_disk.h"
#include "fakes/platform/temp_files.h"

namespace ov::engine {
namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

// The per-user data folder the engine finds its records' folder under, while the object lives.
class LocalAppData {
 public:
  explicit LocalAppData(const fs::path& at) {
    if (const char* was = ::getenv("LOCALAPPDATA")) was_ = was;
    ::setenv("LOCALAPPDATA", at.c_str(), 1);
  }
  ~LocalAppData() {
    if (was_) {
      ::setenv("LOCALAPPDATA", was_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
  }

 private:
  std::optional<std::string> was_;
};

// The times `line` stands in the data folder's log.
int times_logged(const fs::path& data, const std::string& line) {
  const std::string log = read_file(data / "launcher.log");
  int count = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

// The records' folder's one record.
std::string the_record(const fs::path& records) {
  std::string text;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(records)) {
    if (entry.path().extension() != ".json") continue;
    ++files;
    text = read_file(entry.path());
  }
  return files == 1 ? text : std::to_string(files) + " records";
}

TEST(LaunchRecordWriter, WhatKeepsTheRecordIsLoggedOnceAndTheNextWriteTriesAgain) {
  TempDir dir;
  const fs::path local = dir.path() / "local";
  const fs::path records = local / "OmbrevaleLauncher" / "launches";
  const fs::path data = dir.path() / "data";
  const LocalAppData told(local);
  LaunchRecordWriter writer(testing::data_folder_at(data), false);

  // A file where the launcher's folder must be: nothing written, told once.
  write_file(local / "OmbrevaleLauncher", "in the way");
  writer.write(Json{{"gamePid", 7}, {"phase", "starting"}});
  writer.write(Json{{"gamePid", 7}, {"phase", "connecting"}});
  EXPECT_EQ(times_logged(data, "engine.launch_records_unmade " + records.string() + ": "), 1);
  // Moved aside as the launcher tells: the next write makes the folder and puts the record in.
  fs::rename(local / "OmbrevaleLauncher", local / "OmbrevaleLauncher.set-aside-1");
  writer.write(Json{{"gamePid", 7}, {"phase", "loading-hud"}});
  EXPECT_EQ(the_record(records), Json({{"gamePid", 7}, {"phase", "loading-hud"}}).dump(2));

  // Its drive full: the record stays as it was, told once; with room made, the next goes in.
  testing::SmallDisk disk(records, 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no small disk can be mounted here";
  LaunchRecordWriter on_disk(testing::data_folder_at(data), false);
  on_disk.write(Json{{"gamePid", 8}, {"phase", "starting"}});
  ASSERT_EQ(the_record(records), Json({{"gamePid", 8}, {"phase", "starting"}}).dump(2));
  {
    std::ofstream filler(records / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  for (const char* phase : {"connecting", "loading-hud"})
    on_disk.write(Json{{"gamePid", 8}, {"phase", phase}});
  EXPECT_EQ(times_logged(data, "engine.launch_record_unwritten " + records.string() + ": "), 1);
  EXPECT_EQ(the_record(records), Json({{"gamePid", 8}, {"phase", "starting"}}).dump(2));
  fs::remove(records / "filler");
  on_disk.write(Json{{"gamePid", 8}, {"phase", "entered"}});
  EXPECT_EQ(the_record(records), Json({{"gamePid", 8}, {"phase", "entered"}}).dump(2));
}

}  // namespace
}  // namespace ov::engine
