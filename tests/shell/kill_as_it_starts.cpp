// Kills the first process of a name that a parent starts, as soon as it runs its program (the
// name is its program's), as a crash or the out-of-memory killer may end one as it starts, and
// prints its id and how old it was when killed, in ms from its start (to the kernel's ticks).
// Test tool for the window checks.
// usage: kill_as_it_starts <parent pid> <name, as /proc/PID/comm gives it> [pid to pass over]
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct Stat {
  std::string comm;
  long ppid = 0;
  unsigned long long start_ticks = 0;
};

bool read_stat(const std::string& pid, Stat& out) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  out.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int n = 3; rest >> field; ++n) {
    if (n == 4) out.ppid = std::atol(field.c_str());
    if (n == 22) {
      out.start_ticks = std::strtoull(field.c_str(), nullptr, 10);
      return true;
    }
  }
  return false;
}

double uptime_ms() {
  std::ifstream in("/proc/uptime");
  double up = 0;
  in >> up;
  return up * 1000;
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
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 2;
    while (dirent* e = readdir(proc)) {
      const std::string pid = e->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == over)
        continue;
      Stat st;
      if (!read_stat(pid, st) || st.ppid != parent || st.comm != name) continue;
      ::kill(std::atoi(pid.c_str()), SIGKILL);
      const double age = uptime_ms() - static_cast<double>(st.start_ticks) * 1000 / hz;
      closedir(proc);
      std::printf("%s %.0f\n", pid.c_str(), age);
      return 0;
    }
    closedir(proc);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "no new %s of %ld within 60 s\n", name.c_str(), parent);
  return 1;
}
