#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/os_error.h"

namespace ov {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> local_app_data() {
  return local_app_data(process_env);
}

std::optional<std::filesystem::path> local_app_data(const EnvLookup& env) {
  if (auto explicit_root = env("LOCALAPPDATA"); explicit_root && !explicit_root->empty()) {
    return std::filesystem::path(*explicit_root);
  }
  // The XDG rules say a relative value is invalid and must be ignored.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  if (auto home = home_folder(env)) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> home_folder() {
  return home_folder(process_env);
}

std::optional<std::filesystem::path> home_folder(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  // Services started without a login environment may lack HOME.
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

namespace {

// Set once at start, before any thread, and only read after.
std::optional<std::filesystem::path> g_told_exe_path;

Result<std::filesystem::path> running_exe_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(last_os_error_text());
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

Result<std::filesystem::path> current_exe_path() {
  if (g_told_exe_path) return *g_told_exe_path;
  return running_exe_path();
}

void adopt_told_exe_path(const char* variable) {
  std::string told;
  if (const char* value = std::getenv(variable)) told = value;
  ::unsetenv(variable);
  if (told.empty()) return;
  // Only a file started from a folder beside that path: the updater's folder in the install
  // folder.
  const std::filesystem::path path(told);
  auto running = running_exe_path();
  if (!path.is_absolute() || !running.ok() ||
      running.value().parent_path().parent_path() != path.parent_path())
    return;
  g_told_exe_path = path;
}

}  // namespace ov
