// Whether a Steam install runs now. Steam's client notes its pid in steam.pid under the
// ~/.steam its install sees (~/.steam for a native install; Flatpak's and Snap's Steam keep
// their own beside their folder). Steam leaves the file behind when it ends and the system hands
// its number to other processes later, so the number only counts when this user's Steam client
// answers to it from that install's side.
#pragma once

#include <filesystem>
#include <string>

#include "platform/steam_install.h"

namespace ov {

// The name Steam's client process shows (its program is ubuntu12_32/steam in Steam's folder).
inline constexpr const char* kSteamClientProcessName = "steam";

// Where running processes are looked up.
struct ProcessPlaces {
  // /proc, or a folder laid out like it in tests: <pid>/stat, comm, cmdline, the links exe and
  // ns/pid, root/ (the process's view of the file system), and self/ns/pid.
  std::filesystem::path proc_root = "/proc";
  // The user's runtime folder ($XDG_RUNTIME_DIR), where Flatpak keeps a folder for each running
  // app (.flatpak/<instance>/info and bwrapinfo.json); empty when unknown.
  std::filesystem::path runtime_dir;
};

// Whether the install at `root`, whose pid file is `pid_file`, runs now as this user: the file
// holds a pid, and a live process of this user named as Steam's client has it, seen from the
// install's side. Only the processes that number names are looked at, never the whole list:
// - Flatpak runs Steam in a sandbox with a PID namespace of its own, so the file holds the pid
//   the sandbox knows. Each running instance of Steam's Flatpak app that Flatpak lists in the
//   runtime folder is looked into: its sandbox's first process (bubblewrap's "child-pid") must
//   be this user's and in a PID namespace of its own, and the sandbox's own process list (its
//   /proc, reached through that process's root) must show the Steam client at the pid.
// - Native and Snap: the pid as this program sees it, of a process in this program's PID
//   namespace (outside any such sandbox) whose program lies in the install's folder (when the
//   system shows the program; a folder reached through links counts by where they lead).
bool steam_install_running(const SteamRoot& root, const std::string& pid_file,
                           const ProcessPlaces& places);

}  // namespace ov
