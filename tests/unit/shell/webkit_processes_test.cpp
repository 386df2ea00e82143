#include "shell/webkit_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/platform/temp_files.h"
#include "fakes/proc_files.h"
#include "fakes/waits.h"

extern char** environ;

namespace ov::shell {
namespace {

namespace fs = std::filesystem;

// A child of this test that runs a program of the given name (a copy of sleep) as WebKit starts
// its processes: `<program> <process id> <connection socket> <id socket>`, the id socket being
// `id_socket` at descriptor 7 (-1: the number names nothing).
pid_t start_as(const testing::TempDir& dir, const std::string& name, int id_socket) {
  const fs::path program = dir.path() / name;
  if (!fs::exists(program)) fs::copy_file("/bin/sleep", program);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (id_socket >= 0) posix_spawn_file_actions_adddup2(&actions, id_socket, 7);
  std::string path = program.string(), one = "1", two = "2", seven = "7", rest = "600";
  char* argv[] = {path.data(), one.data(), two.data(), seven.data(), rest.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Whether the child ended by SIGKILL (reaped then) within the patience.
bool killed(pid_t pid) {
  int status = 0;
  bool reaped = false;
  testing::wait_until([&] {
    reaped = ::waitpid(pid, &status, WNOHANG) == pid;
    return reaped;
  });
  return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool runs(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// The page's web processes end, a stopped one and one whose program was replaced on disk too, and
// only they: neither WebKit's network process nor another program of the launcher's (its engine),
// nor a web process that is not the launcher's child. The end of a web process that had not yet
// written its id does not reach the other end of that socket, which WebKit would take for a
// crash.
TEST(WebKitProcesses, TheWebProcessesEndAndTheirIdSocketsStayOpen) {
  testing::TempDir dir;
  int id_socket[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, id_socket), 0);
  const pid_t starting = start_as(dir, "WebKitWebProcess", id_socket[1]);
  ::close(id_socket[1]);
  const pid_t stopped = start_as(dir, "WebKitWebProcess", -1);
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
  // One whose program was replaced on disk while it runs (a package upgrade).
  testing::TempDir upgraded;
  const pid_t replaced = start_as(upgraded, "WebKitWebProcess", -1);
  fs::remove(upgraded.path() / "WebKitWebProcess");
  const pid_t network = start_as(dir, "WebKitNetworkProcess", -1);
  const pid_t engine = start_as(dir, "OmbrevaleEngine", -1);
  // A web process of another's, here the child of a shell that stays.
  const fs::path grandchild = dir.path() / "grandchild";
  pid_t shell = -1;
  {
    // The program and the file as the shell's $0 and $1.
    std::string sh = "/bin/sh", c = "-c", body = "\"$0\" 600 & echo $! > \"$1\"; wait";
    std::string program = (dir.path() / "WebKitWebProcess").string(), file = grandchild.string();
    char* argv[] = {sh.data(), c.data(), body.data(), program.data(), file.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&shell, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  }
  int other = 0;
  ASSERT_TRUE(testing::wait_until(
      [&] { return (other = std::atoi(testing_files::read_file(grandchild).c_str())) > 0; }));
  for (pid_t pid : {starting, stopped, replaced, network, engine}) ASSERT_GT(pid, 0);

  EXPECT_EQ(end_webkit_processes(WebKitProcesses::kWeb), 3);
  EXPECT_TRUE(killed(starting));
  EXPECT_TRUE(killed(stopped));
  EXPECT_TRUE(killed(replaced));
  EXPECT_TRUE(runs(network));
  EXPECT_TRUE(runs(engine));
  EXPECT_EQ(::kill(other, 0), 0);
  pollfd watch{id_socket[0], POLLIN, 0};
  EXPECT_EQ(::poll(&watch, 1, 0), 0) << "the id socket's other end saw " << watch.revents;

  // At the launcher's end: all of WebKit's.
  EXPECT_EQ(end_webkit_processes(WebKitProcesses::kAll), 1);
  EXPECT_TRUE(killed(network));
  EXPECT_TRUE(runs(engine));

  for (pid_t pid : {engine, shell, static_cast<pid_t>(other)}) ::kill(pid, SIGKILL);
  ::waitpid(engine, nullptr, 0);
  ::waitpid(shell, nullptr, 0);
  ::close(id_socket[0]);
}

// A number past the id that names another of the process's files (here one it opened itself) is
// not kept open.
TEST(WebKitProcesses, NothingButTheLaunchersOwnSocketIsKept) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "its-own";
  testing_files::write_file(file, "x");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const pid_t process = start_as(dir, "WebKitWebProcess", fd);
  ::close(fd);
  ASSERT_GT(process, 0);
  EXPECT_EQ(end_webkit_processes(WebKitProcesses::kWeb), 1);
  EXPECT_TRUE(killed(process));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec))
    EXPECT_NE(fs::read_symlink(entry.path(), ec), file);
}

// The processor time of the window's web processes shows a start that runs, and stands still for
// one that is stopped; it is nothing where none runs.
TEST(WebKitProcesses, ProcessorTimeMovesOnlyWhileAWebProcessRuns) {
  testing::TempDir dir;
  EXPECT_FALSE(web_processes_processor_time());
  const fs::path program = dir.path() / "WebKitWebProcess";
  fs::copy_file("/bin/sh", program);
  std::string path = program.string(), c = "-c", body = "while :; do :; done";
  char* argv[] = {path.data(), c.data(), body.data(), nullptr};
  pid_t busy = -1;
  ASSERT_EQ(::posix_spawn(&busy, path.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto first = web_processes_processor_time();
  ASSERT_TRUE(first);
  EXPECT_TRUE(testing::wait_until([&] { return web_processes_processor_time() > first; }));
  ASSERT_EQ(::kill(busy, SIGSTOP), 0);
  // Stopped once its state says so; from then on its time stands.
  ASSERT_TRUE(testing::wait_until([&] {
    return testing::read_proc_file(busy, "stat").value_or("").find(") T ") != std::string::npos;
  }));
  const auto stopped = web_processes_processor_time();
  ::usleep(300 * 1000);
  EXPECT_EQ(web_processes_processor_time(), stopped);
  ::kill(busy, SIGKILL);
  ::waitpid(busy, nullptr, 0);
  EXPECT_FALSE(web_processes_processor_time());
}

// Web processes that end while they are looked at (as at the launcher's end, when WebKit's
// processes go with their connections) are passed over: a file of theirs that can no longer be
// read is nothing to end or count, never an error that ends the launcher.
TEST(WebKitProcesses, ProcessesEndingMeanwhileArePassedOver) {
  testing::TempDir dir;
  const fs::path program = dir.path() / "WebKitWebProcess";
  fs::copy_file("/bin/true", program);
  std::atomic<bool> done{false};
  const auto churn = [&] {
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    while (!done) {
      pid_t pid = -1;
      if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0)
        ::waitpid(pid, nullptr, 0);
    }
  };
  std::vector<std::thread> churning;
  for (int i = 0; i < 4; ++i) churning.emplace_back(churn);
  constexpr int kLooks = 1200;
  int looks = 0;
  EXPECT_NO_THROW({
    for (; looks < kLooks; ++looks) {
      (void)end_webkit_processes(WebKitProcesses::kWeb);
      (void)web_processes_processor_time();
    }
  });
  done = true;
  for (std::thread& t : churning) t.join();
  EXPECT_EQ(looks, kLooks);
}

}  // namespace
}  // namespace ov::shell
