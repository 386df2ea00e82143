#include "core/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/os_error.h"
#include "core/spawn_holders.h"
#include "core/unique_fd.h"

extern char** environ;

namespace ov {

namespace {

struct KeptNames {
  std::mutex lock;
  std::vector<std::string> names;
};

KeptNames& kept_names() {
  static KeptNames* kept = new KeptNames();  // lives until the process ends: children start late
  return *kept;
}

}  // namespace

void keep_from_child_programs(const std::string& name) {
  KeptNames& kept = kept_names();
  const std::lock_guard<std::mutex> hold(kept.lock);
  if (std::find(kept.names.begin(), kept.names.end(), name) == kept.names.end())
    kept.names.push_back(name);
}

std::vector<std::string> kept_from_child_programs() {
  KeptNames& kept = kept_names();
  const std::lock_guard<std::mutex> hold(kept.lock);
  return kept.names;
}

bool kept_from_child_programs(std::string_view name) {
  KeptNames& kept = kept_names();
  const std::lock_guard<std::mutex> hold(kept.lock);
  return std::find(kept.names.begin(), kept.names.end(), name) != kept.names.end();
}

std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  const std::vector<std::string> kept = kept_from_child_programs();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (changes.count(name) == 0 && std::find(kept.begin(), kept.end(), name) == kept.end())
      out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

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

  SpawnFileActions fa;
  int rc = 0;
  for (int fd = 0; fd < 3 && rc == 0; ++fd) {
    rc = posix_spawn_file_actions_addopen(&fa.actions, fd, "/dev/null",
                                          fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The path the kernel runs: the program's name, or the open file the child holds.
  std::string exec_path = program;
  int first_closed = 3;
  UniqueFd program_copy;
  if (spec.program_fd >= 0) {
    // A copy above the numbers the child is given, so nothing put in place before it takes its
    // number; the child holds it as kStartedFromDescriptor, open across the exec.
    program_copy = UniqueFd(::fcntl(spec.program_fd, F_DUPFD_CLOEXEC, 64));
    if (!program_copy.valid()) return last_os_failure();
    if (rc == 0)
      rc =
          posix_spawn_file_actions_adddup2(&fa.actions, program_copy.get(), kStartedFromDescriptor);
    exec_path = "/proc/self/fd/" + std::to_string(kStartedFromDescriptor);
    first_closed = kStartedFromDescriptor + 1;
  }
  // Only these pass to the child, whatever the caller left open.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, first_closed);
  if (rc != 0) return os_failure(rc);

  SpawnAttributes at;
  posix_spawnattr_setflags(&at.attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&at.attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&at.attr, &defaults);

  pid_t pid = 0;
  rc = posix_spawn(&pid, exec_path.c_str(), &fa.actions, &at.attr, argv.data(), envp.data());
  if (rc != 0) return os_failure(rc);
  return pid;
}

void close_descriptor_started_from() {
  struct stat held {};
  struct stat own {};
  if (::fstat(kStartedFromDescriptor, &held) == 0 && S_ISREG(held.st_mode) &&
      ::stat("/proc/self/exe", &own) == 0 && held.st_dev == own.st_dev && held.st_ino == own.st_ino)
    ::close(kStartedFromDescriptor);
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
