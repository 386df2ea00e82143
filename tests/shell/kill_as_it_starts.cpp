// Kills the first process of a name that a parent starts, as soon as it runs its program (the
// name is its program's), as a crash or the out-of-memory killer may end one as it starts, and
// prints its id and how old it was when killed, in ms from its start (to the kernel's ticks).
// Test tool for the window checks.
// usage: kill_as_it_starts <parent pid> <name, as /proc/PID/comm gives it> [pid to pass over]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fakes/proc_files.h"

namespace {

double uptime_ms() {
  const auto text = ov::testing::read_proc_file("/proc/uptime");
  return text ? std::strtod(text->c_str(), nullptr) * 1000 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kill_as_it_starts <parent pid> <name> [pid to pass over]\n");
    return 2;
  }
  const long parent = std::atol(argv[1]);
  const std::string name = argv[2];
  const std::string over = argc > 3 ? argv[3] : "";
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    // A process that ends while it is looked at (programs come and go beside the test) is
    // passed over as gone.
    for (const pid_t pid : ov::testing::proc_pids()) {
      if (std::to_string(pid) == over) continue;
      const auto st = ov::testing::read_proc_stat(pid);
      if (!st || st->ppid != parent || st->comm != name) continue;
      ::kill(pid, SIGKILL);
      const double age = uptime_ms() - static_cast<double>(st->start_ticks) * 1000 / hz;
      std::printf("%d %.0f\n", static_cast<int>(pid), age);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "no new %s of %ld within 60 s\n", name.c_str(), parent);
  return 1;
}
