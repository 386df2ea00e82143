#include "runtime/channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

// A listening-free socket file at `path` (bound, then the descriptor closed).
bool make_socket_file(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(TestChannel, OnlyARegularMarkerFileBesideTheExecutableCounts) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& marker)> make;
    bool test;
  };
  const Case cases[] = {
      {"no marker", [](const fs::path&) {}, false},
      {"empty regular file", [](const fs::path& m) { write_file(m, ""); }, true},
      {"file that is not JSON", [](const fs::path& m) { write_file(m, "not json"); }, true},
      {"link to a regular file",
       [](const fs::path& m) {
         write_file(m.parent_path() / "real.json", "");
         fs::create_symlink("real.json", m);
       },
       true},
      {"folder", [](const fs::path& m) { fs::create_directory(m); }, false},
      {"dangling link", [](const fs::path& m) { fs::create_symlink("missing.json", m); }, false},
      {"FIFO", [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); }, false},
      {"socket", [](const fs::path& m) { ASSERT_TRUE(make_socket_file(m)); }, false},
  };
  const EnvLookup no_env = [](const char*) { return std::nullopt; };
  const EnvLookup test_env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "OV_LAUNCHER_CHANNEL") return "TEST";
    return std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path exe = dir.path() / "OmbrevaleLauncher.exe";
    c.make(dir.path() / "test-channel.json");
    EXPECT_EQ(is_test_channel_with(exe, no_env), c.test);
    // Whatever the marker is, the environment variable still names the test channel.
    EXPECT_TRUE(is_test_channel_with(exe, test_env));
  }
}

}  // namespace
}  // namespace ov
