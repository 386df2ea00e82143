/*
 * Starts programs with posix_spawn in a new session. Stdin comes from /dev/null, stdout and stderr
 * are either captured through close-on-exec pipes or sent to /dev/null, and chosen descriptors are
 * renumbered from 3 with every higher one closed. Child owns the process id and the pipes' read
 * ends. It reaps with waitpid, caches the exit code so the id is waited on once, and signals the
 * whole process group. run_capture spawns with both streams captured and polls them until both
 * reach end of file or the deadline passes. It kills on timeout, then waits for the exit code.
 */
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/os_error.h"
#include "core/spawn.h"
#include "core/spawn_holders.h"
#include "core/unique_fd.h"

extern char** environ;

namespace ov {
namespace {

// The two fields must stay adjacent and in this order, because pipe2 is given &read and fills
// both. When spawn returns, this destructor closes the write ends, so the parent keeps none and
// its reads see end of file once the child side closes.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

// Drops names for which kept_from_child_programs is true and names given in overrides, then
// appends the overrides. For example, PATH=/a with an override PATH=/b yields only PATH=/b, at the
// end. An entry without '=' is matched by its whole text.
std::vector<std::string> build_environment(const EnvOverrides& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = kept_from_child_programs(name);
    for (const auto& [key, value] : overrides) replaced = replaced || key == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
  return env;
}

// The pointers point into strings, which must outlive the result and not be resized; the trailing
// null ends the list as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Uses 128 plus the signal number, so SIGKILL (9) gives 137; a stopped or other status gives -1.
int exit_code_from_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

Result<Child> Child::spawn(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const SpawnOptions& options) {
  // posix_spawn does not search PATH, so only absolute paths are accepted.
  if (!program.is_absolute()) return fail(os_error_text(ENOENT));
  Pipe out, err;
  if (options.capture_stdout && ::pipe2(&out.read, O_CLOEXEC) != 0) {
    return fail(last_os_error_text());
  }
  if (options.capture_stderr && ::pipe2(&err.read, O_CLOEXEC) != 0) {
    return fail(last_os_error_text());
  }

  SpawnFileActions fa;
  int rc = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = options.capture_stdout
             ? posix_spawn_file_actions_adddup2(&fa.actions, out.write, 1)
             : posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) {
    rc = options.capture_stderr
             ? posix_spawn_file_actions_adddup2(&fa.actions, err.write, 2)
             : posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Each passed descriptor goes through a copy above the numbers it is given, so one given 3
  // is not overwritten before it is itself passed on.
  std::vector<UniqueFd> passed;
  for (size_t i = 0; rc == 0 && i < options.pass_fds.size(); ++i) {
    // The copies are close-on-exec, but dup2 in the child gives the target numbers without that
    // flag, so pass_fds {7, 3} arrive as 3 and 4.
    passed.emplace_back(::fcntl(options.pass_fds[i], F_DUPFD_CLOEXEC, 64));
    if (!passed.back().valid()) return fail(last_os_error_text());
    rc =
        posix_spawn_file_actions_adddup2(&fa.actions, passed.back().get(), static_cast<int>(3 + i));
  }
  // Descriptors are opened close-on-exec, but a library may not have been so careful.
  if (rc == 0) {
    // With two descriptors passed, every descriptor from 5 up is closed in the child.
    rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions,
                                                  static_cast<int>(3 + options.pass_fds.size()));
  }
  // The file action calls return an error number instead of setting errno.
  if (rc != 0) return fail(os_error_text(rc));

  SpawnAttributes at;
  // The child starts with no blocked signals and default handling for SIGPIPE, SIGINT, SIGTERM and
  // SIGCHLD, since a blocked mask and ignored dispositions would otherwise carry over. SETSID
  // makes it lead a new session and process group, which kill relies on.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&at.attr, &none);
  posix_spawnattr_setsigdefault(&at.attr, &defaults);
  posix_spawnattr_setflags(&at.attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_strings;
  argv_strings.push_back(program.string());
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  auto argv = pointers(argv_strings);
  auto env_strings = build_environment(options.env);
  auto envp = pointers(env_strings);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, &at.attr, argv.data(), envp.data());
  if (rc != 0) return fail(os_error_text(rc));

  Child child;
  child.pid_ = pid;
  // Only the read ends move to Child; the Pipe destructors then close the write ends.
  child.out_fd_ = std::exchange(out.read, -1);
  child.err_fd_ = std::exchange(err.read, -1);
  return child;
}

// The moved-from object keeps -1 descriptors, so its destructor closes nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      exit_code_(other.exit_code_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Only descriptors are released; the previous child is neither waited for nor killed.
    close_fds();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Child::~Child() {
  close_fds();
}

void Child::close_fds() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
}

Result<std::optional<int>> Child::try_wait() {
  // A reaped id is not waited on again; the cached code is returned instead.
  if (exit_code_) return std::optional<int>(exit_code_);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(last_os_error_text());
  // With WNOHANG, 0 means the child is still running, reported as an empty optional.
  if (r == 0) return std::optional<int>();
  exit_code_ = exit_code_from_status(status);
  return std::optional<int>(exit_code_);
}

Result<int> Child::wait() {
  if (exit_code_) return *exit_code_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(last_os_error_text());
  exit_code_ = exit_code_from_status(status);
  return *exit_code_;
}

Status Child::kill() {
  if (exit_code_) return {};  // reaped: the id may belong to someone else by now
  // The child leads its own session and process group, so this reaches what it started too.
  if (::kill(-pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
    return fail(last_os_error_text());
  }
  return {};
}

Result<Output> run_capture(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const EnvOverrides& env,
                           std::chrono::milliseconds timeout) {
  SpawnOptions options;
  options.env = env;
  options.capture_stdout = true;
  options.capture_stderr = true;
  auto spawned = Child::spawn(program, args, options);
  if (!spawned) return std::move(spawned).take_error();
  Child child = std::move(spawned).value();

  Output output;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  struct Stream {
    int fd;
    std::string* sink;
  } streams[2] = {{child.stdout_fd(), &output.out}, {child.stderr_fd(), &output.err}};
  char buf[65536];
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    // Maps each poll slot back to its stream, since finished streams are skipped and the slots
    // shift.
    Stream* by_index[2];
    for (auto& s : streams) {
      if (s.fd < 0) continue;
      fds[n] = {s.fd, POLLIN, 0};
      by_index[n++] = &s;
    }
    // The loop ends when both pipes reach end of file, not when the child exits, so a descendant
    // still holding a write end keeps it reading until the deadline.
    if (n == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A zero or negative timeout marks the run timed out before any read.
    if (left.count() <= 0) {
      output.timed_out = true;
      break;
    }
    // The remaining time is capped at 2^30 ms to fit poll's int timeout.
    const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      // The error text is taken first because kill and wait can change errno; the child is then
      // killed and reaped.
      const std::string text = last_os_error_text();
      (void)child.kill();
      (void)child.wait();
      return fail(text);
    }
    for (nfds_t i = 0; i < n; ++i) {
      // revents also flags hang-up and errors; read then returns 0 or fails, and the stream is
      // marked finished.
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        by_index[i]->sink->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        by_index[i]->fd = -1;  // end of stream; the Child closes the descriptor
      }
    }
  }
  // Output read before the timeout is kept, and wait then reaps the killed child.
  if (output.timed_out) (void)child.kill();
  auto code = child.wait();
  // A failed wait returns its error and drops the collected output.
  if (!code) return std::move(code).take_error();
  output.exit_code = *code;
  return output;
}

}  // namespace ov
