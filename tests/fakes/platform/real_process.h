// A real process of the machine for tests that look at /proc: a program started with a chosen
// argument list, as the player or as another account (through setpriv, which needs root as CI
// has), killed and reaped when the object ends.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/waits.h"

extern char** environ;

namespace ov::testing {

class RealProcess {
 public:
  // Starts `program` with `args` (argv[0] first). Under `as_user` setpriv starts it, and its
  // argv[0] is then the program's path. Waits (kPatience at most) for `shows` to see the process as
  // the test needs it: posix_spawn returns a moment before the kernel shows the new program's name
  // and arguments, longer under load or through setpriv.
  RealProcess(const std::string& program, std::vector<std::string> args,
              std::optional<uid_t> as_user, const std::function<bool(pid_t)>& shows) {
    std::string launcher = program;
    if (as_user) {
      const std::string id = std::to_string(*as_user);
      args.at(0) = program;
      args.insert(args.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
      launcher = "/usr/bin/setpriv";
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = posix_spawn(&pid_, launcher.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
    if (started_) wait_until([&] { return shows(pid_); });
  }
  ~RealProcess() { stop(); }
  RealProcess(const RealProcess&) = delete;
  RealProcess& operator=(const RealProcess&) = delete;

  void stop() {
    if (!started_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    started_ = false;
  }
  bool started() const { return started_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

}  // namespace ov::testing
