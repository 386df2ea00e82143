// Hidden child processes: a new session, the null device on all three standard streams and no
// other inherited descriptor. Used for the engine start and, inside the engine, for the game.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace ov {

struct SpawnSpec {
  std::filesystem::path program;  // absolute; never looked up through PATH or a shell
  std::vector<std::string> args;  // without the program itself
  // The own environment with these changes: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env_changes;
  // When set, the program is started from this open file itself (the very file that was
  // checked), never looked up again by its name: a file put at the name meanwhile is not run,
  // and `program` is only what the child is told as its argv[0] (process lists name it by
  // that). The descriptor stays the caller's; the child keeps it only when the program is a
  // script, whose interpreter reads it through /dev/fd.
  int program_fd = -1;
};

// The child's id, or the system's error text.
Result<pid_t> spawn_hidden(const SpawnSpec& spec);

struct ChildState {
  bool running = false;
  std::optional<int> exit_code;  // set when it has exited (and was reaped now)
  std::string error;             // set when the test itself failed
};

// Tests a child of this process without waiting; an exited child is reaped.
ChildState test_child(pid_t pid);

// The environment the child would get (for tests).
std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& changes);

}  // namespace ov
