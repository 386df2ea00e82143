#include "core/spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/os_error.h"

extern char** environ;

namespace ov {

std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (changes.count(name) == 0) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

namespace {

// What the child started from an open file works with; it shares our memory until its exec.
struct StartFromFile {
  int program_fd;
  bool script;
  char* const* argv;
  char* const* envp;
  int error = 0;  // set by the child when it fails before its program runs
};

// Runs in the child (clone with CLONE_VM | CLONE_VFORK, as posix_spawn does): only system calls,
// no allocation and no lock, until the exec.
int start_from_file(void* arg) {
  auto* start = static_cast<StartFromFile*>(arg);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &defaults, nullptr);
  int program = -1;
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open("/dev/null", O_WRONLY);
  if (::setsid() >= 0 && in >= 0 && out >= 0 && ::dup2(in, 0) == 0 && ::dup2(out, 1) == 1 &&
      ::dup2(out, 2) == 2 && (program = ::fcntl(start->program_fd, F_DUPFD_CLOEXEC, 3)) >= 3 &&
      (!start->script || ::fcntl(program, F_SETFD, 0) == 0)) {
    // Only the three streams and the program pass on (the program's descriptor only to a
    // script's interpreter; the exec closes it otherwise).
    if (program > 3) ::close_range(3, static_cast<unsigned>(program) - 1, 0);
    ::close_range(static_cast<unsigned>(program) + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::syscall(SYS_execveat, program, "", start->argv, start->envp, AT_EMPTY_PATH);
  }
  start->error = errno != 0 ? errno : EINVAL;
  ::_exit(127);
}

// Whether the open file is a script ("#!" first), read without moving its offset.
bool is_script(int fd) {
  char magic[2] = {};
  return ::pread(fd, magic, sizeof magic, 0) == 2 && magic[0] == '#' && magic[1] == '!';
}

Result<pid_t> spawn_from_file(int program_fd, char* const* argv, char* const* envp) {
  StartFromFile start{program_fd, is_script(program_fd), argv, envp};
  constexpr size_t kStack = 64 * 1024;
  auto stack = std::make_unique<unsigned char[]>(kStack);
  // No signal handler of ours may run in the child while it shares our memory.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid =
      ::clone(start_from_file, stack.get() + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return os_failure(clone_error);
  if (start.error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return os_failure(start.error);
  }
  return pid;
}

}  // namespace

Result<pid_t> spawn_hidden(const SpawnSpec& spec) {
  std::string program = spec.program.string();
  std::vector<std::string> env = child_environment(spec.env_changes);
  std::vector<char*> argv{program.data()};
  std::vector<std::string> args = spec.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (spec.program_fd >= 0) return spawn_from_file(spec.program_fd, argv.data(), envp.data());

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Only the three streams pass to the child, whatever the caller left open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

ChildState test_child(pid_t pid) {
  ChildState state;
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) {
    state.running = true;
  } else if (r == pid) {
    state.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    state.error = last_os_error_text();
  }
  return state;
}

}  // namespace ov
