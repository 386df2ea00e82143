// The client search's cost: how much of one core looking for the game's client four times a
// second takes while many idle processes run, with short or long command lines.
//   bench_client_search [processes] [bytes of arguments each] [looks]
// Starts that many copies of itself that only wait (ended with it), then times the looks in CPU
// time (user and system) and prints the share of a core at four looks a second.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fakes/proc_files.h"
#include "platform/process_table.h"

extern char** environ;

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int idle() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--idle") == 0) return idle();
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const size_t arg_bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const int looks = argc > 3 ? std::atoi(argv[3]) : 40;

  std::string self = "/proc/self/exe";
  std::string idle_flag = "--idle";
  // A long command line as some programs have (a browser's, a Java program's): many arguments.
  std::vector<std::string> extra;
  for (size_t made = 0; made < arg_bytes; made += 200) extra.push_back(std::string(199, 'a'));
  std::vector<char*> child_argv = {argv[0], idle_flag.data()};
  for (auto& e : extra) child_argv.push_back(e.data());
  child_argv.push_back(nullptr);

  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, child_argv.data(), environ) != 0) break;
    children.push_back(pid);
  }
  // Every child shown with its argument list before the looks are timed.
  for (pid_t pid : children) {
    for (int tries = 0; tries < 1000; ++tries) {
      const std::string cmdline = ov::testing::read_proc_file(pid, "cmdline").value_or("");
      if (cmdline.substr(0, cmdline.find('\0')) == argv[0]) break;
      usleep(1000);
    }
  }
  auto processes = ov::make_procfs_process_source();

  // One look of the search as the revision built makes it: the source's search by name where it
  // has one, else the whole list.
  const std::string client = "TheIsleClient-Win64-Shipping.exe";
  auto look = [&](auto& source) {
    int n = 0;
    if constexpr (requires { source.processes_named(client, ov::ProcessDetail::ListOnly); }) {
      n += static_cast<int>(source.processes_named(client, ov::ProcessDetail::ListOnly).size());
    } else {
      for (const auto& p : source.list_processes(ov::ProcessDetail::ListOnly))
        n += p.name == client;
    }
    return n;
  };
  int found = 0;
  const double start = cpu_seconds();
  for (int i = 0; i < looks; ++i) found += look(*processes);
  const double per_look = (cpu_seconds() - start) / looks;

  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  std::printf(
      "%zu processes, %zu bytes of arguments each: %.2f ms a look, %.1f %% of a core at "
      "4 looks a second%s\n",
      children.size(), arg_bytes, per_look * 1e3, per_look * 4 * 100,
      found ? " (a client was running)" : "");
  return 0;
}
