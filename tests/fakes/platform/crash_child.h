// Crash tests kill a real process: the test program starts itself again as a child that runs
// one disabled test (the child's body, which reads what to do from its environment), and the
// parent kills it with SIGKILL or lets it kill itself at a chosen point, then looks at what a
// restart finds on disk.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "core/process.h"
#include "fakes/waits.h"

namespace ov::testing {

// Starts this test program running only `test` (for example "CleanupCrash.DISABLED_Child").
inline Result<Child> start_test_child(const std::string& test, const EnvOverrides& env) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return Child::spawn(self, {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"},
                      SpawnOptions{env, false, false});
}

// Kills the child with SIGKILL once `ready` holds (checked every millisecond, at most `limit`),
// or at once when it never does; answers the child's exit code (137 when the kill ended it).
template <class Ready>
int kill_when(Child& child, Ready ready, std::chrono::milliseconds limit = kPatience) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready() && std::chrono::steady_clock::now() < until) {
    auto done = child.try_wait();
    if (done.ok() && done.value()) return *done.value();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child.pid(), SIGKILL);
  auto code = child.wait();
  return code.ok() ? code.value() : -1;
}

// Starts `test` as a child and kills it `after` the moment `started` first holds (the child has
// written something worth interrupting); answers the child's exit code, -1 when it could not
// be started.
template <class Started>
int kill_child_after(const std::string& test, const EnvOverrides& env,
                     std::chrono::milliseconds after, Started started) {
  auto child = start_test_child(test, env);
  if (!child.ok()) return -1;
  std::optional<std::chrono::steady_clock::time_point> since;
  return kill_when(child.value(), [&] {
    if (!since && started()) since = std::chrono::steady_clock::now();
    return since && std::chrono::steady_clock::now() - *since >= after;
  });
}

// The point where a child with OV_CRASH_AT=<n> ends itself, as kill -9 would end it.
inline void die_now() {
  ::kill(::getpid(), SIGKILL);
}

}  // namespace ov::testing
