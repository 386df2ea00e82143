// Hidden child processes: a new session, the null device on all three standard streams and no
// other inherited descriptor. Used for the engine start and, inside the engine, for the game.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ov {

// The descriptor a program started from its open file finds that file at. It stays open across
// the exec (never close-on-exec): the kernel runs the program through the path
// /proc/self/fd/3, and an interpreter the kernel hands that path on to (a script's, or an
// emulator of x86-64 programs registered with binfmt_misc: FEX-Emu, box64, qemu-user) opens the
// program by it once the exec is done. The kernel refuses such a hand-over outright for a
// descriptor that the exec closes.
inline constexpr int kStartedFromDescriptor = 3;

struct SpawnSpec {
  std::filesystem::path program;  // absolute; never looked up through PATH or a shell
  std::vector<std::string> args;  // without the program itself
  // The own environment with these changes: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env_changes;
  // When set, the program is started from this open file itself (the very file that was
  // checked), never looked up again by its name: a file put at the name meanwhile is not run,
  // and `program` is only what the child is told as its argv[0] (process lists name it by
  // that). The descriptor stays the caller's; the child gets the file as
  // kStartedFromDescriptor, and a program of ours closes it at its start
  // (close_descriptor_started_from).
  int program_fd = -1;
};

// The child's id, or the system's error text (with its number).
Result<pid_t> spawn_hidden(const SpawnSpec& spec);

// For a program started from its open file: closes kStartedFromDescriptor when it is this
// process's own program file, so nothing else is held open. Under an emulator, where the
// process's program is the emulator's, the descriptor is left to it.
void close_descriptor_started_from();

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

// Marks `name` as a variable this process set in its environment for itself alone (how its own
// window draws, for the processes WebKit starts for it): the programs it starts do not get it
// (spawn_hidden, Child and run_capture, start_detached, the desktop's handlers), unless a start
// sets it itself. A value the player set is never marked, and passes on as it stands.
void keep_from_child_programs(const std::string& name);
// The names marked so far.
std::vector<std::string> kept_from_child_programs();
// Whether `name` is one of them.
bool kept_from_child_programs(std::string_view name);

}  // namespace ov
