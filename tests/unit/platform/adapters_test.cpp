// The small adapters over system tools and files: link opener, GPU.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>

#include "core/json/json.h"
#include "fakes/platform/crash_child.h"
#include "fakes/platform/desktop_handler.h"
#include "fakes/platform/fake_platform.h"
#include "fakes/platform/temp_files.h"
#include "fakes/proc_files.h"
#include "fakes/waits.h"
#include "platform/gpu_info.h"
#include "platform/link_opener.h"
#include "platform/tool_runner.h"

namespace ov {
namespace {

using testing_files::TempDir;
using testing_files::write_file;

TEST(LinkFailureLine, FirstLineCutToANoticesLength) {
  // A browser's start-up complaints as a handler passes them on.
  const std::string dump =
      "\n  [1214/075500.123:ERROR:ozone_platform_x11.cc(240)] Missing X server or $DISPLAY\r\n"
      "[1214/075500.124:ERROR:env.cc(257)] The platform failed to initialize.  Exiting.\n"
      "gio: https://example.com: Operation not supported\n";
  struct Case {
    std::string message;
    std::string line;
  } cases[] = {
      {"Operation not supported", "Operation not supported"},
      {"Failed to execute child process \u201c/opt/x\u201d (No such file or directory)\n",
       "Failed to execute child process \u201c/opt/x\u201d (No such file or directory)"},
      {" \n\n", "silent"},
      {"", "silent"},
      {dump, "[1214/075500.123:ERROR:ozone_platform_x11.cc(240)] Missing X server or $DISPLAY"},
      // Cut between characters: 119 letters, then the first of two-byte letters.
      {std::string(119, 'x') + "\xc3\xa9\xc3\xa9 end", std::string(119, 'x') + "\xc3\xa9…"},
      {std::string(130, 'x') + " tail\n", std::string(120, 'x') + "…"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(link_failure_line(c.message, "silent"), c.line) << c.message;
}

// The hand-over runs in a process of its own for each case: GIO reads the desktop's folders
// once per process. This is that process's body; it reads what to open from its environment
// and leaves what came of it in a file.
TEST(LinkHandOver, DISABLED_Caller) {
  const char* address = std::getenv("OV_TEST_LINK_ADDRESS");
  const char* result = std::getenv("OV_TEST_LINK_RESULT");
  ASSERT_TRUE(address != nullptr && result != nullptr);
  // A variable the caller set for itself alone, as the launcher sets one for its window.
  if (const char* kept = std::getenv("OV_TEST_LINK_KEEP")) keep_from_child_programs(kept);
  auto opener = make_desktop_link_opener();
  std::string details;
  const auto start = std::chrono::steady_clock::now();
  Status opened = opener->open(address, details);
  const auto took = std::chrono::steady_clock::now() - start;
  write_file(result,
             Json{{"details", details},
                  {"error", opened.ok() ? Json() : Json(opened.error())},
                  {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(took).count()}}
                 .dump());
}

// The link hand-over against handlers registered the freedesktop way: the call answers as soon
// as the handler has started, and the handler stays open after the call (and its caller) have
// ended, in a session of its own, holding none of the caller's streams.
TEST(LinkHandOver, StartsTheRegisteredHandlerAndLeavesItRunning) {
  struct Case {
    const char* address;
    std::vector<std::string> registered;
    bool starts;
    std::string error = {};
    // $BROWSER; "@" stands for the fake browser's program. Empty: not set.
    std::string browser = {};
    // What the browser was given, when not the address alone.
    std::string arguments = {};
    // In the details for the log, besides GIO's words.
    std::string tried = {};
  } cases[] = {
      {"https://example.com/a?c=$(touch x)&d='e'", {"http", "https", "steam"}, true},
      {"http://127.0.0.1:18080/signin/abc", {"http", "https"}, true},
      {"steam://validate/376210", {"https", "steam"}, true},
      {"steam://open/main", {"steam"}, true},
      // Nothing registered for the scheme: no Steam client, no browser.
      {"steam://open/main",
       {"http", "https"},
       false,
       "No application is registered to open steam: addresses"},
      {"https://example.com/", {}, false, "No application is registered to open https: addresses"},
      // A window-manager desktop names its browser only in $BROWSER.
      {"https://example.com/a?c=$(touch x)", {}, true, "", "@"},
      {"http://127.0.0.1:18080/signin/abc",
       {},
       true,
       "",
       "no-such-browser:@ --new-window %s",
       "--new-window http://127.0.0.1:18080/signin/abc"},
      {"https://example.com/",
       {},
       true,
       "",
       ":  @   --private  :",
       "--private https://example.com/"},
      {"https://example.com/",
       {},
       false,
       "No application is registered to open https: addresses",
       "no-such-browser:/nonexistent/browser %s",
       "",
       "$BROWSER no-such-browser: No such file or directory (os error 2) | $BROWSER "
       "/nonexistent/browser: No such file or directory (os error 2)"},
      // $BROWSER opens web pages only.
      {"steam://open/main",
       {},
       false,
       "No application is registered to open steam: addresses",
       "@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " BROWSER=" + c.browser);
    testing::DesktopHandlers desktop(c.registered);
    TempDir dir;
    EnvOverrides env = desktop.environment();
    env.emplace_back("OV_TEST_LINK_ADDRESS", c.address);
    env.emplace_back("OV_TEST_LINK_RESULT", (dir.path() / "result.json").string());
    std::string browser = c.browser;
    for (auto at = browser.find('@'); at != std::string::npos; at = browser.find('@'))
      browser.replace(at, 1, desktop.program().string());
    // Set either way: whatever this machine's session names stays out of the test.
    env.emplace_back("BROWSER", browser);
    auto caller = testing::start_test_child("LinkHandOver.DISABLED_Caller", env);
    ASSERT_TRUE(caller.ok()) << caller.error();
    auto code = caller.value().wait();
    ASSERT_TRUE(code.ok() && code.value() == 0);
    auto read = json::parse(testing_files::read_file(dir.path() / "result.json"));
    ASSERT_TRUE(read.ok()) << read.error();
    const Json result = read.value();
    // Answered at once either way, not after the old wait for the opener (up to 30 s).
    EXPECT_LT(result["ms"].get<int>(), 10000) << result.dump();
    if (!c.starts) {
      ASSERT_TRUE(result["error"].is_string()) << result.dump();
      EXPECT_EQ(result["error"].get<std::string>(), c.error);
      // GIO's own words stay in the details for the log, and so do the browsers tried.
      const std::string details = link_failure_log_text(result["details"].get<std::string>());
      EXPECT_NE(details.find("Operation not supported"), std::string::npos) << details;
      EXPECT_NE(details.find(c.tried), std::string::npos) << details;
      EXPECT_TRUE(desktop.started().empty());
      continue;
    }
    EXPECT_TRUE(result["error"].is_null()) << result.dump();
    auto handler = desktop.wait_for_start();
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->address, c.arguments.empty() ? std::string(c.address) : c.arguments);
    // The caller has ended; the handler it started has not.
    EXPECT_TRUE(testing::process_runs(handler->pid));
    EXPECT_EQ(::getsid(handler->pid), handler->pid);
    // Its streams once it is past writing its line (for which the shell points one at the file).
    EXPECT_TRUE(testing::wait_until([&] { return testing::asleep_in_its_program(handler->pid); }));
    for (int fd = 0; fd < 3; ++fd) {
      EXPECT_EQ(testing::read_proc_link(handler->pid, "fd/" + std::to_string(fd)),
                std::filesystem::path("/dev/null"))
          << fd;
    }
  }
}

// A variable the launcher set for its own window does not reach the browser it hands a link to,
// by the desktop's handler or by $BROWSER; the player's own value of it does.
TEST(LinkHandOver, TheHandlerGetsNoVariableSetForTheLaunchersWindow) {
  struct Case {
    std::vector<std::string> registered;
    bool kept;
    const char* seen;  // the handler's entry for the variable; empty: none
  } cases[] = {
      {{"https"}, true, ""},
      {{"https"}, false, "OV_TEST_OWN_DRAWING=1"},
      {{}, true, ""},  // $BROWSER
      {{}, false, "OV_TEST_OWN_DRAWING=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.registered.empty() ? "$BROWSER" : "registered") +
                 (c.kept ? ", set for the window" : ", the player's"));
    testing::DesktopHandlers desktop(c.registered);
    TempDir dir;
    EnvOverrides env = desktop.environment();
    env.emplace_back("OV_TEST_LINK_ADDRESS", "https://example.com/");
    env.emplace_back("OV_TEST_LINK_RESULT", (dir.path() / "result.json").string());
    env.emplace_back("BROWSER", desktop.program().string());
    env.emplace_back("OV_TEST_OWN_DRAWING", "1");
    if (c.kept) env.emplace_back("OV_TEST_LINK_KEEP", "OV_TEST_OWN_DRAWING");
    auto caller = testing::start_test_child("LinkHandOver.DISABLED_Caller", env);
    ASSERT_TRUE(caller.ok()) << caller.error();
    auto code = caller.value().wait();
    ASSERT_TRUE(code.ok() && code.value() == 0);
    auto handler = desktop.wait_for_start();
    ASSERT_TRUE(handler);
    std::string seen;
    // Its environment once it runs the sleep it ends in: read while the exec lays out the new
    // program, it may show none.
    const auto cmdline = [&] { return testing::read_proc_file(handler->pid, "cmdline"); };
    ASSERT_TRUE(testing::wait_until([&] { return cmdline().value_or("").rfind("sleep", 0) == 0; }));
    std::istringstream entries(testing::read_proc_file(handler->pid, "environ").value_or(""));
    for (std::string entry; std::getline(entries, entry, '\0');)
      if (entry.rfind("OV_TEST_OWN_DRAWING=", 0) == 0) seen = entry;
    EXPECT_EQ(seen, c.seen);
  }
}

TEST(BrowserCommands, TheConventionsSplitAndPlaceholder) {
  const std::string a = "https://example.com/?q=%s&x=1";
  using Commands = std::vector<std::vector<std::string>>;
  struct Case {
    const char* browser;
    Commands commands;
  } cases[] = {
      {"firefox", {{"firefox", a}}},
      {"firefox:chromium", {{"firefox", a}, {"chromium", a}}},
      {"firefox --new-window %s", {{"firefox", "--new-window", a}}},
      {"/opt/browser/run --url=%s --again=%s",
       {{"/opt/browser/run", "--url=" + a, "--again=" + a}}},
      {" \tw3m  -N ", {{"w3m", "-N", a}}},
      {"::", {}},
      {"", {}},
      // No shell: its characters are plain text.
      {"sh -c 'open %s'", {{"sh", "-c", "'open", a + "'"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_commands(c.browser, a), c.commands) << c.browser;
}

TEST(StartDetached, LeavesTheProgramRunningOnItsOwn) {
  TempDir dir;
  const auto program = dir.path() / "handler";
  write_file(program, "#!/bin/sh\necho \"$$ $PPID $*\" > '" + (dir.path() / "started").string() +
                          "'\nexec sleep 120\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ::setenv("OV_LAUNCHER_CHANNEL", "TEST", 1);
  SpawnSpec spec{
      program, {"steam://open/main", "two words"}, {{"OV_LAUNCHER_CHANNEL", std::nullopt}}};
  ASSERT_TRUE(start_detached(spec).ok());
  ::unsetenv("OV_LAUNCHER_CHANNEL");
  std::string line;
  testing::wait_until(
      [&] { return !(line = testing_files::read_file(dir.path() / "started")).empty(); });
  int pid = 0, parent = 0;
  std::istringstream fields(line);
  ASSERT_TRUE(fields >> pid >> parent) << line;
  EXPECT_NE(line.find(" steam://open/main two words\n"), std::string::npos) << line;
  // Not ours: nothing here reaps it or is asked to.
  EXPECT_NE(parent, ::getpid());
  EXPECT_EQ(::getsid(pid), pid);
  // The streams as the program keeps them: once the shell has put back its own after the echo
  // and become the sleep.
  auto cmdline = [pid] { return testing::read_proc_file(pid, "cmdline").value_or(""); };
  EXPECT_TRUE(testing::wait_until([&] { return cmdline().rfind("sleep", 0) == 0; })) << cmdline();
  for (int fd = 0; fd < 3; ++fd) {
    EXPECT_EQ(testing::read_proc_link(pid, "fd/" + std::to_string(fd)),
              std::filesystem::path("/dev/null"))
        << fd;
  }
  const std::string environ = testing::read_proc_file(pid, "environ").value_or("");
  EXPECT_EQ(environ.find("OV_LAUNCHER_CHANNEL="), std::string::npos);
  ::kill(pid, SIGKILL);

  // A start that fails at once says why, without the program's path.
  write_file(dir.path() / "not-a-program", "#!/bin/sh\n");
  std::filesystem::create_directories(dir.path() / "a-folder");
  struct Failure {
    std::filesystem::path program;
    std::string error;
  } failures[] = {
      {dir.path() / "missing", "No such file or directory (os error 2)"},
      {dir.path() / "not-a-program", "Permission denied (os error 13)"},
      {dir.path() / "a-folder", "Permission denied (os error 13)"},
  };
  for (const auto& f : failures) {
    Status started = start_detached(SpawnSpec{f.program, {}, {}});
    ASSERT_FALSE(started.ok()) << f.program;
    EXPECT_EQ(started.error(), f.error) << f.program;
  }
}

void make_card(const std::filesystem::path& drm, const std::string& card, const std::string& uevent,
               std::optional<std::string> busy, std::optional<std::string> product = std::nullopt) {
  write_file(drm / card / "device" / "uevent", uevent);
  write_file(drm / card / "device" / "vendor", "0x1002\n");
  write_file(drm / card / "device" / "device", "0x73bf\n");
  if (busy) write_file(drm / card / "device" / "gpu_busy_percent", *busy);
  if (product) write_file(drm / card / "device" / "product_name", *product);
}

TEST(GpuQueries, NamesAndUsageFromSysfs) {
  TempDir dir;
  auto drm = dir.path() / "drm";
  make_card(drm, "card1", "DRIVER=amdgpu\nPCI_SLOT_NAME=0000:03:00.0\n", "70\n");
  make_card(drm, "card0", "DRIVER=i915\nPCI_SLOT_NAME=0000:00:02.0\n", std::nullopt);
  make_card(drm, "card2", "DRIVER=amdgpu\n", "45\n", "Radeon Test\n");
  // Connectors and render nodes are not adapters.
  make_card(drm, "card0-DP-1", "", "99");
  make_card(drm, "renderD128", "", "99");
  auto runner = std::make_shared<fakes::FakeToolRunner>();
  runner->push([](const fakes::FakeToolRunner::Call& call) -> Result<ToolOutput> {
    if (call.args.back() == "0000:00:02.0") {
      return ToolOutput{0,
                        "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" "
                        "\"UHD Graphics 620\" -r07 \"Dell\" \"Device 0810\"\n",
                        ""};
    }
    return ToolOutput{1, "", ""};
  });
  auto gpu = make_sysfs_gpu_queries(drm, runner);
  EXPECT_EQ(gpu->query_names(), Json::array({"Intel Corporation UHD Graphics 620",
                                             "amdgpu [1002:73bf]", "Radeon Test"}));
  // 70 + 45, capped.
  EXPECT_EQ(gpu->query_usage(), Json(100));
  ASSERT_EQ(runner->calls.size(), 3u);
  EXPECT_EQ(runner->calls[0].program, "lspci");
  EXPECT_EQ(runner->calls[0].args, (std::vector<std::string>{"-mm", "-s", "0000:00:02.0"}));
  EXPECT_EQ(runner->calls[2].program, "nvidia-smi");
}

TEST(GpuQueries, NvidiaLoadFromItsTool) {
  struct Case {
    const char* name;
    std::function<Result<ToolOutput>()> reply;
    std::optional<std::string> amd_busy;
    Json usage;
  } cases[] = {
      {"one adapter",
       [] {
         return Result<ToolOutput>(ToolOutput{0, "37, NVIDIA GeForce RTX 3060\n", ""});
       },
       std::nullopt, 37},
      {"two adapters add up, Windows line ends",
       [] {
         return Result<ToolOutput>(ToolOutput{0, "12, NVIDIA A\r\n30, NVIDIA B\r\n", ""});
       },
       std::nullopt, 42},
      {"with an AMD adapter, capped",
       [] {
         return Result<ToolOutput>(ToolOutput{0, "50, NVIDIA GeForce GTX 1080\n", ""});
       },
       "70", 100},
      {"an adapter that cannot tell",
       [] {
         return Result<ToolOutput>(ToolOutput{0, "[N/A], NVIDIA T4\n", ""});
       },
       std::nullopt, nullptr},
      {"the driver does not answer",
       [] {
         return Result<ToolOutput>(ToolOutput{
             9, "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\n",
             ""});
       },
       std::nullopt, nullptr},
      {"no such tool",
       [] { return Result<ToolOutput>(fail("No such file or directory (os error 2)")); },
       std::nullopt, nullptr},
      {"no such tool beside an AMD adapter",
       [] { return Result<ToolOutput>(fail("No such file or directory (os error 2)")); }, "5", 5},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto drm = dir.path() / "drm";
    make_card(drm, "card0", "DRIVER=nvidia\nPCI_SLOT_NAME=0000:01:00.0\n", std::nullopt, "GeForce");
    if (c.amd_busy) make_card(drm, "card1", "DRIVER=amdgpu\n", *c.amd_busy, "Radeon");
    auto runner = std::make_shared<fakes::FakeToolRunner>();
    auto reply = c.reply;
    runner->push([reply](const fakes::FakeToolRunner::Call&) { return reply(); });
    EXPECT_EQ(make_sysfs_gpu_queries(drm, runner)->query_usage(), c.usage) << c.name;
    ASSERT_EQ(runner->calls.size(), 1u) << c.name;
    EXPECT_EQ(runner->calls[0].program, "nvidia-smi");
    EXPECT_EQ(runner->calls[0].args, (std::vector<std::string>{"--query-gpu=utilization.gpu,name",
                                                               "--format=csv,noheader,nounits"}));
  }
}

TEST(GpuQueries, OneAdapterIsATextAndNoneIsNull) {
  TempDir dir;
  auto drm = dir.path() / "drm";
  auto runner = std::make_shared<fakes::FakeToolRunner>();
  EXPECT_EQ(make_sysfs_gpu_queries(drm, runner)->query_names(), Json(nullptr));
  EXPECT_EQ(make_sysfs_gpu_queries(drm, runner)->query_usage(), Json(nullptr));
  make_card(drm, "card0", "DRIVER=nouveau\n", std::nullopt, "GeForce Test");
  auto gpu = make_sysfs_gpu_queries(drm, runner);
  EXPECT_EQ(gpu->query_names(), Json("GeForce Test"));
  // No adapter reports its load.
  EXPECT_EQ(gpu->query_usage(), Json(nullptr));
  write_file(drm / "card0" / "device" / "gpu_busy_percent", "37\n");
  EXPECT_EQ(gpu->query_usage(), Json(37));
}

TEST(GpuQueries, AQueryPastItsTimeLimitCountsAsFailed) {
  TempDir dir;
  auto drm = dir.path() / "drm";
  make_card(drm, "card0", "PCI_SLOT_NAME=0000:01:00.0\n", std::nullopt);
  auto runner = std::make_shared<fakes::FakeToolRunner>();
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  runner->push([released](const fakes::FakeToolRunner::Call&) -> Result<ToolOutput> {
    released.wait();  // a tool that hangs until the test lets it go
    return ToolOutput{0, "", ""};
  });
  auto gpu = make_sysfs_gpu_queries(drm, runner, std::chrono::milliseconds(50));
  EXPECT_EQ(gpu->query_names(), Json(nullptr));
  // The load query waits no longer for a hanging nvidia-smi.
  EXPECT_EQ(gpu->query_usage(), Json(nullptr));
  release->set_value();
}

TEST(FindProgram, SearchesAbsoluteFoldersOfThePath) {
  TempDir dir;
  write_file(dir.path() / "bin" / "tool", "#!/bin/sh\n");
  std::filesystem::permissions(dir.path() / "bin" / "tool", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir.path() / "dir" / "tool");
  std::string folders =
      "relative:" + (dir.path() / "dir").string() + "::" + (dir.path() / "bin").string();
  EXPECT_EQ(find_program("tool", folders), dir.path() / "bin" / "tool");
  EXPECT_FALSE(find_program("missing", folders));
  EXPECT_FALSE(find_program("", folders));
  EXPECT_EQ(find_program("/bin/sh", ""), std::filesystem::path("/bin/sh"));
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

TEST(SystemToolRunner, RunsRealProgramsWithALimit) {
  auto runner = make_system_tool_runner();
  auto echoed =
      runner->run("sh", {"-c", "printf 'a b'; printf err >&2; exit 3"}, testing::kPatience);
  ASSERT_TRUE(echoed.ok()) << echoed.error();
  EXPECT_EQ(echoed->exit_code, 3);
  EXPECT_EQ(echoed->out, "a b");
  EXPECT_EQ(echoed->err, "err");

  auto missing = runner->run("ov-no-such-tool", {}, testing::kPatience);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto slow = runner->run("sleep", {"5"}, std::chrono::milliseconds(100));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error(), "sleep did not finish in time");
}

}  // namespace
}  // namespace ov
