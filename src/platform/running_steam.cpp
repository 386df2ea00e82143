#include "platform/running_steam.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/ascii.h"
#include "core/file_io.h"
#include "core/json/json.h"
#include "core/utf8.h"
#include "platform/process_table.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFlatpakSteamApp = "com.valvesoftware.Steam";
// A pid and a line end; anything longer is not Steam's.
constexpr uint64_t kPidFileLimit = 64;
// An instance's info and bwrapinfo.json: well under a kilobyte each.
constexpr uint64_t kInstanceFileLimit = 64 * 1024;
// Running Flatpak apps on one desktop; a folder holding more is not looked through further.
constexpr int kInstanceLimit = 256;

std::optional<int> positive_pid(std::string_view text) {
  auto value = canonical_decimal(text);
  if (!value || *value == 0 || *value > INT_MAX) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<int> pid_in_file(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto read = read_file_limited(path, kPidFileLimit);
  if (!read.ok) return std::nullopt;
  return positive_pid(trim_ascii_space(read.bytes));
}

std::optional<std::string> link_text(const fs::path& link) {
  char target[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0) return std::nullopt;
  return std::string(target, static_cast<size_t>(n));
}

// The process's PID namespace ("pid:[<inode>]"); nullopt when the system does not show it.
std::optional<std::string> pid_namespace(const fs::path& proc, const std::string& process) {
  return link_text(proc / process / "ns/pid");
}

// Whether the process runs in a PID namespace other than this program's (a sandbox's).
bool in_another_pid_namespace(const fs::path& proc, int pid) {
  auto theirs = pid_namespace(proc, std::to_string(pid));
  auto ours = pid_namespace(proc, "self");
  return theirs && ours && *theirs != *ours;
}

// Whether the process's program lies in `folder`. A program the system does not show (the link
// cannot be read) does not rule the process out.
bool program_in_folder(const fs::path& proc, int pid, const std::string& folder) {
  auto program = link_text(proc / std::to_string(pid) / "exe");
  if (!program) return true;
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return false;
  std::string real = resolved;
  ::free(resolved);
  if (real.back() != '/') real.push_back('/');
  return program->starts_with(real);
}

// Whether `pid` names this user's live Steam client in the process list under `proc`.
bool steam_client_at(const fs::path& proc, int pid) {
  auto process = make_procfs_process_source(proc)->read_process(pid, ProcessDetail::ListOnly);
  return process && process->name == kSteamClientProcessName && runs_as_this_user(*process);
}

// Whether a Flatpak instance folder describes Steam's app: its info file, a copy of the
// sandbox's .flatpak-info, says "name=<app>" in its [Application] group.
bool instance_of_steam(const fs::path& instance) {
  auto info = read_file_limited(instance / "info", kInstanceFileLimit);
  if (!info.ok) return false;
  std::string_view text = info.bytes;
  bool in_application = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string line = trim_ascii_space(text.substr(0, end));
    if (line.starts_with("[")) {
      in_application = line == "[Application]";
    } else if (in_application && line.starts_with("name=")) {
      return trim_ascii_space(std::string_view(line).substr(5)) == kFlatpakSteamApp;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

// The sandbox's first process as this system numbers it: bubblewrap's "child-pid".
std::optional<int> sandbox_child(const fs::path& instance) {
  auto report = read_file_limited(instance / "bwrapinfo.json", kInstanceFileLimit);
  if (!report.ok || !is_valid_utf8(report.bytes)) return std::nullopt;
  auto doc = json::parse(report.bytes);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto child = doc->find("child-pid");
  if (child == doc->end() || !child->is_number_unsigned()) return std::nullopt;
  auto value = child->get<uint64_t>();
  if (value == 0 || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

bool flatpak_steam_running(int pid_in_sandbox, const ProcessPlaces& places) {
  if (places.runtime_dir.empty()) return false;
  std::error_code ec;
  int looked = 0;
  for (fs::directory_iterator it(places.runtime_dir / ".flatpak", ec), end;
       !ec && it != end && looked < kInstanceLimit; it.increment(ec), ++looked) {
    if (!instance_of_steam(it->path())) continue;
    auto child = sandbox_child(it->path());
    // A folder left by an instance that has ended names a process that is gone, or another one
    // since: the process must be this user's and still inside a sandbox.
    if (!child || !in_another_pid_namespace(places.proc_root, *child)) continue;
    auto first =
        make_procfs_process_source(places.proc_root)->read_process(*child, ProcessDetail::ListOnly);
    if (!first || !runs_as_this_user(*first)) continue;
    if (steam_client_at(places.proc_root / std::to_string(*child) / "root/proc", pid_in_sandbox))
      return true;
  }
  return false;
}

}  // namespace

bool steam_install_running(const SteamRoot& root, const std::string& pid_file,
                           const ProcessPlaces& places) {
  auto pid = pid_in_file(pid_file);
  if (!pid) return false;
  if (root.kind == SteamKind::Flatpak) return flatpak_steam_running(*pid, places);
  return steam_client_at(places.proc_root, *pid) &&
         !in_another_pid_namespace(places.proc_root, *pid) &&
         program_in_folder(places.proc_root, *pid, root.path);
}

}  // namespace ov
