#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace ov
