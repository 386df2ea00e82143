// Folders the launcher and the engine find through the system rather than through settings.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace ov {

// Looks up one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment (getenv).
std::optional<std::string> process_env(const char* name);

// The per-user application-data folder that both programs put their folders under: the
// LOCALAPPDATA variable when it is set and not empty (so a Windows-style setup and the tests can
// name it), else $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share. nullopt when
// none of these gives a folder; callers report that as the folder being missing.
std::optional<std::filesystem::path> local_app_data();
std::optional<std::filesystem::path> local_app_data(const EnvLookup& env);

// The user's home folder ($HOME, else the password database); nullopt when neither names one.
std::optional<std::filesystem::path> home_folder();
std::optional<std::filesystem::path> home_folder(const EnvLookup& env);

// The running executable's absolute path (/proc/self/exe), or the path it was told it will live
// at (adopt_told_exe_path).
Result<std::filesystem::path> current_exe_path();

// A new launcher on trial runs from the updater's folder and takes its name only once it has
// shown its page; told that name in the environment variable `variable`, it is the launcher at
// that path from its start on (its channel marker, its install folder, the file it updates). Read
// once at start, before any thread; the variable is removed, so nothing started inherits it.
// Taken only for a file run from a folder directly inside that path's folder.
void adopt_told_exe_path(const char* variable);

}  // namespace ov
