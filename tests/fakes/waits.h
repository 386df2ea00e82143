// How a test waits for another thread or process: for what it checks, never for a moment. Beside
// a second copy of the suite, with every core busy, a step that takes a millisecond on an idle
// machine may take seconds; the bound is only there so that a fault ends the test, and the
// caller says what it saw when it is reached.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/spawn.h"
#include "fakes/proc_files.h"

namespace ov::testing {

// The longest a test waits for something another thread or process brings about.
inline constexpr std::chrono::seconds kPatience{60};

// Checks `done` every 2 ms until it holds; false when `limit` passed first.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = kPatience) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Whether the process sleeps in its program: past the loader, which opens and closes files on the
// way (its cache, the libraries, the locale), and waiting in a sleep of the system's. What it
// holds open is then what it keeps.
inline bool asleep_in_its_program(pid_t pid) {
  const auto text = read_proc_file(pid, "syscall");
  if (!text || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') return false;
  const long call = std::strtol(text->c_str(), nullptr, 10);
#ifdef SYS_nanosleep
  if (call == SYS_nanosleep) return true;
#endif
  return call == SYS_clock_nanosleep;
}

// Ends a child of this process with SIGKILL and waits until it is gone and reaped. Its number
// is then no longer a child of this process, which a later test of it (test_child) reports as
// an error rather than as a running process.
inline ::testing::AssertionResult kill_and_reap(pid_t pid,
                                                std::chrono::milliseconds limit = kPatience) {
  ::kill(pid, SIGKILL);
  if (wait_until([pid] { return !test_child(pid).running; }, limit))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "process " << pid << " still ran "
         << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s after SIGKILL";
}

}  // namespace ov::testing
