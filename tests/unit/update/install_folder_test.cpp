#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "unit/update/loopback_server.h"
#include "update/hand_over.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

constexpr uid_t kNobody = 65534;

// The check as another, unprivileged user would meet it: run in a child that has dropped to
// nobody. CI runs as root, for whom permissions alone never refuse a write.
std::string check_as_nobody(const fs::path& folder, const fs::path& launcher) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string text = "could not become nobody";
    if (setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
        setresuid(kNobody, kNobody, kNobody) == 0) {
      Status st = check_install_folder_writable(folder, launcher);
      text = st.ok() ? "ok" : st.error();
    }
    ssize_t ignored = write(out[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return text;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(InstallFolder, AFolderThisUserCanWriteTakesTheLauncherAndKeepsNothing) {
  TempFolder tmp;
  write_file(tmp.path() / "OmbrevaleLauncher.exe", "launcher");
  Status st = check_install_folder_writable(tmp.path(), tmp.path() / "OmbrevaleLauncher.exe");
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"OmbrevaleLauncher.exe"});

  Status missing = check_install_folder_writable(tmp.path() / "gone", tmp.path() / "gone" / "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(InstallFolder, AnotherUsersFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempFolder tmp;
  fs::permissions(tmp.path(), fs::perms(0755));  // nobody passes through to the folders below
  struct Case {
    const char* name;
    fs::perms folder_mode;
    std::string expected;
  };
  const Case cases[] = {
      // A system-wide install: root's folder, readable by all.
      {"root's 0755 folder", fs::perms(0755), "Permission denied (os error 13)"},
      // Anyone may add files, but only owners may replace them.
      {"a sticky folder open to all", fs::perms(01777), "Operation not permitted (os error 1)"},
      {"a folder open to all", fs::perms(0777), "ok"},
  };
  for (const auto& c : cases) {
    fs::path folder = tmp.path() / c.name;
    fs::create_directories(folder);
    fs::permissions(folder, c.folder_mode);
    write_file(folder / "OmbrevaleLauncher.exe", "launcher");
    fs::permissions(folder / "OmbrevaleLauncher.exe", fs::perms(0755));
    EXPECT_EQ(check_as_nobody(folder, folder / "OmbrevaleLauncher.exe"), c.expected) << c.name;
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"OmbrevaleLauncher.exe"}) << c.name;
  }
}

// In a folder every account can write, entries another account planted at names the check might
// use (those of earlier versions included) are neither written through nor removed: the probe
// lives in a folder the check makes afresh.
TEST(InstallFolder, EntriesPlantedAtProbeNamesAreLeftAlone) {
  TempFolder tmp;
  TempFolder outside;
  fs::permissions(tmp.path(), fs::perms(01777));
  write_file(tmp.path() / "OmbrevaleLauncher.exe", "launcher");
  write_file(outside.path() / "theirs", "theirs");
  const std::string probe = "OmbrevaleLauncher.exe.update-probe-" + std::to_string(getpid());
  fs::create_symlink(outside.path() / "theirs", tmp.path() / probe);
  fs::create_symlink(outside.path() / "theirs", tmp.path() / (probe + "-moved"));
  Status st = check_install_folder_writable(tmp.path(), tmp.path() / "OmbrevaleLauncher.exe");
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{"OmbrevaleLauncher.exe", probe, probe + "-moved"}));
  EXPECT_TRUE(fs::is_symlink(tmp.path() / probe));
  EXPECT_EQ(testing::read_file(outside.path() / "theirs"), "theirs");
}

}  // namespace
}  // namespace ov
