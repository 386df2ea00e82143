#include "update/trial_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "unit/update/loopback_server.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// The updater reads the line whole and sees each word differ from the one before. A link
// planted at the name is replaced, never written through; nothing is left beside the file; a
// folder that is gone fails with the system's text.
TEST(TrialProgress, EachWordIsPutInPlaceWhole) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "update-progress.txt";
  const fs::path outside = tmp.path() / "outside";
  write_file(outside, "the player's own");
  fs::create_symlink(outside, file);

  ASSERT_TRUE(report_trial_progress(file, 4242, "starting", 1).ok());
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_file(file), "4242 starting 1\n");
  EXPECT_EQ(read_file(outside), "the player's own");
  ASSERT_TRUE(report_trial_progress(file, 4242, "running", 2).ok());
  EXPECT_EQ(read_file(file), "4242 running 2\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"outside", "update-progress.txt"}));

  const auto gone = report_trial_progress(tmp.path() / "gone" / "update-progress.txt", 1, "x", 1);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ov
