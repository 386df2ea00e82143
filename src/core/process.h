// Child processes: started by absolute path with an argument list (never through a shell), in a
// session of their own, with null standard streams unless captured, and with no descriptor of
// ours besides 0-2. Only the owner of a Child reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace ov {

// The child's environment: ours, with these variables set (or replaced).
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

struct SpawnOptions {
  EnvOverrides env;
  bool capture_stdout = false;
  bool capture_stderr = false;
  // Descriptors the child keeps, as its descriptors 3, 4, … in this order (a lock it holds on
  // after we end); every other one is closed.
  std::vector<int> pass_fds = {};
};

// An exit status as one number: the exit code, or 128 + the signal for a child that a signal
// ended (the shells' habit).
int exit_code_from_status(int wait_status);

class Child {
 public:
  // program must be absolute; args do not include argv[0] (the program's path is used).
  static Result<Child> spawn(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const SpawnOptions& options = {});

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Closes our pipe ends; does not wait for the child.
  ~Child();

  pid_t pid() const { return pid_; }
  // Read ends of captured streams (-1 when not captured); they stay owned by the Child.
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }

  // The exit code when the child has ended, nothing while it runs.
  Result<std::optional<int>> try_wait();
  Result<int> wait();
  // Ends the child's whole session with SIGKILL; harmless once it has ended.
  Status kill();

 private:
  Child() = default;
  void close_fds();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> exit_code_;
};

struct Output {
  int exit_code = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs a program to its end, reading its standard output and error together so large outputs
// on both never block it. On time-out the child's session is killed and the child reaped;
// timed_out is set and what was read so far is kept.
Result<Output> run_capture(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const EnvOverrides& env,
                           std::chrono::milliseconds timeout);

}  // namespace ov
