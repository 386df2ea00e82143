// Engine calls to a running engine, woken by the bridge folder's notifications, as a ratio to the
// launcher's 100 ms poll period measured in the same run (the time a call took when the
// launcher slept a period between passes); the same calls with notification off on the
// launcher's side (its timed pass alone), alternately; then the CPU the idle engine takes.
//
//   build/bench_engine [calls per kind, default 30] [idle seconds, default 5]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/spawn.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/proc_files.h"
#include "median.h"
#include "runtime/engine_bridge.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ov::bench::median;

// utime + stime of a process in clock ticks, and its threads' context switches.
struct Usage {
  long ticks = 0;
  long switches = 0;
};

Usage usage_of(pid_t pid) {
  Usage u;
  if (const auto stat = ov::testing::read_proc_stat(pid))
    u.ticks = static_cast<long>(stat->utime + stat->stime);
  // A thread that ends while it is read counts no more.
  for (const auto& task :
       ov::testing::list_proc_folder(pid, "task").value_or(std::vector<std::string>{})) {
    std::istringstream status(
        ov::testing::read_proc_file(ov::testing::proc_path(pid, "task/" + task + "/status"))
            .value_or(""));
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos)
        u.switches += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 30;
  const int idle_s = argc > 2 ? std::atoi(argv[2]) : 5;
  char tmpl[] = "/tmp/ov-bench-engine-XXXXXX";
  const fs::path data = ::mkdtemp(tmpl);

  ov::BridgeContext notified = ov::default_bridge_context(ov::testing::data_folder_at(data));
  notified.test_channel = [] { return true; };  // "info" needs no service
  ov::BridgeContext timed = notified;
  timed.notify = false;
  ov::EngineSlot slot{ov::LockRank::Engine};

  auto first = ov::call_engine(slot, notified, "info", ov::Json::object());
  if (!first.ok()) {
    std::fprintf(stderr, "engine did not answer: %s\n", first.error().c_str());
    return 1;
  }
  std::vector<double> with_notification, with_timed_pass;
  for (int i = 0; i < 2 * calls; ++i) {
    const bool use_notification = i % 2 == 0;
    auto t0 = std::chrono::steady_clock::now();
    auto r = ov::call_engine(slot, use_notification ? notified : timed, "info", ov::Json::object());
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r.ok()) {
      std::fprintf(stderr, "call failed: %s\n", r.error().c_str());
      return 1;
    }
    (use_notification ? with_notification : with_timed_pass).push_back(ms);
  }
  std::vector<double> periods;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    timed.sleep(ov::kEnginePollPeriod);
    periods.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double fast = median(with_notification);
  const double period = median(periods);
  std::printf("poll period as measured: %.1f ms\n", period);
  std::printf("engine call, median of %d: notified %.2f ms; timed pass alone %.2f ms\n", calls,
              fast, median(with_timed_pass));
  std::printf("ratio notified call / poll period: %.4f (goal <= 0.1)\n", fast / period);

  pid_t pid = -1;
  {
    auto guard = slot.lock();
    pid = (*guard)->pid;
  }
  std::this_thread::sleep_for(200ms);
  const Usage before = usage_of(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_s));
  const Usage after = usage_of(pid);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = 100.0 * static_cast<double>(after.ticks - before.ticks) /
                     static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  std::printf("idle engine over %.1f s: %.3f %% of a core (goal <= 0.1 %%), %.1f wake-ups/s\n",
              seconds, cpu, static_cast<double>(after.switches - before.switches) / seconds);

  {
    auto guard = slot.lock();
    guard->reset();  // writes "stop"
  }
  for (int i = 0; i < 200 && ov::test_child(pid).running; ++i) std::this_thread::sleep_for(5ms);
  fs::remove_all(data);
  return 0;
}
