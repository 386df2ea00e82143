#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <map>

namespace ov {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(KnownFolders, LocalAppDataFallsBackInOrder) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string expected;
  } cases[] = {
      {{{"LOCALAPPDATA", "/data/local"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/p"}},
       "/data/local"},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/p"}}, "/xdg"},
      {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/p"}}, "/xdg"},
      {{{"XDG_DATA_HOME", "relative/xdg"}, {"HOME", "/home/p"}}, "/home/p/.local/share"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/p"}}, "/home/p/.local/share"},
      {{{"HOME", "/home/p"}}, "/home/p/.local/share"},
  };
  for (const auto& c : cases) {
    auto found = local_app_data(env_of(c.vars));
    ASSERT_TRUE(found.has_value()) << c.expected;
    EXPECT_EQ(found->string(), c.expected);
  }
}

TEST(KnownFolders, HomeComesFromThePasswordDatabaseWithoutHome) {
  auto home = home_folder(env_of({}));
  // Root's entry always exists in CI; the folder named is whatever the database says.
  ASSERT_TRUE(home.has_value());
  EXPECT_FALSE(home->empty());
}

TEST(KnownFolders, ExecutablePathIsThisTestProgram) {
  auto exe = current_exe_path();
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "test_platform");
}

// A new launcher on trial runs from the updater's folder beside its final place and is told that
// place: from then on it is the launcher there. A path anywhere else, or relative, is not taken.
// Either way no program it starts inherits the variable. Each case in a process of its own,
// which adopts it once at its start as the launcher does.
TEST(KnownFolders, ALauncherOnTrialIsTheOneAtThePathItWasTold) {
  auto running = current_exe_path();
  ASSERT_TRUE(running.ok()) << running.error();
  const std::filesystem::path beside = running->parent_path().parent_path() / "Ombrevale Launcher";
  struct Case {
    const char* name;
    std::string told;
    std::filesystem::path answer;
  };
  const Case cases[] = {
      {"beside the folder it runs from", beside.string(), beside},
      {"elsewhere", "/opt/elsewhere/OmbrevaleLauncher.exe", *running},
      {"relative", "Ombrevale Launcher", *running},
      {"empty", "", *running},
  };
  for (const auto& c : cases) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("OV_UPDATE_LAUNCHER_PATH", c.told.c_str(), 1);
      adopt_told_exe_path("OV_UPDATE_LAUNCHER_PATH");
      auto exe = current_exe_path();
      const bool answered = exe.ok() && exe.value() == c.answer;
      ::_exit((answered ? 0 : 1) | (std::getenv("OV_UPDATE_LAUNCHER_PATH") == nullptr ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << c.name << ": the path it answers";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << c.name << ": the variable is left behind";
  }
}

}  // namespace
}  // namespace ov
