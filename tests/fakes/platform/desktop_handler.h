// A desktop's default handlers registered the freedesktop way, in folders of the test's own: a
// `.desktop` file whose Exec is a small script, named by `mimeapps.list` for the schemes given.
// The script writes its process id and its arguments (the address) to a file and then stays open,
// as a browser or the Steam client does. Processes see these folders through the XDG_*
// variables of `environment()`.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/process.h"
#include "fakes/platform/temp_files.h"
#include "fakes/waits.h"

namespace ov::testing {

struct StartedHandler {
  int pid = 0;
  std::string address;
};

class DesktopHandlers {
 public:
  // `schemes`: e.g. {"https", "steam"}; none registers nothing, so the desktop has no handler.
  explicit DesktopHandlers(const std::vector<std::string>& schemes) {
    namespace fs = std::filesystem;
    const fs::path script = dir_ / "bin" / "fake-browser";
    testing_files::write_file(script, "#!/bin/sh\nprintf '%s %s\\n' \"$$\" \"$*\" >> '" +
                                          started_file().string() + "'\nexec sleep 120\n");
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "system");
    if (schemes.empty()) return;
    std::string types, defaults;
    for (const auto& scheme : schemes) {
      types += "x-scheme-handler/" + scheme + ";";
      defaults += "x-scheme-handler/" + scheme + "=fake-browser.desktop\n";
    }
    testing_files::write_file(dir_ / "data" / "applications" / "fake-browser.desktop",
                              "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" +
                                  script.string() + " %u\nMimeType=" + types + "\n");
    testing_files::write_file(dir_ / "config" / "mimeapps.list",
                              "[Default Applications]\n" + defaults);
  }
  ~DesktopHandlers() {
    for (const auto& handler : started()) ::kill(handler.pid, SIGKILL);
  }

  // The desktop's folders; no session bus, so nothing is asked of this machine's desktop.
  EnvOverrides environment() const {
    return {{"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_DATA_DIRS", (dir_ / "system").string()},
            {"XDG_CONFIG_DIRS", (dir_ / "system").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()}};
  }

  // The handler's program, which a test may also name in $BROWSER.
  std::filesystem::path program() const { return dir_ / "bin" / "fake-browser"; }

  // The handlers started so far, in order.
  std::vector<StartedHandler> started() const {
    std::vector<StartedHandler> out;
    std::ifstream in(started_file());
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      StartedHandler handler;
      if (!(fields >> handler.pid)) continue;
      fields.get();
      std::getline(fields, handler.address);
      out.push_back(std::move(handler));
    }
    return out;
  }

  // The first handler started, waited for up to `limit` (the handler writes its line a moment
  // after it has been started).
  std::optional<StartedHandler> wait_for_start(std::chrono::milliseconds limit = kPatience) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto now = started();
      if (!now.empty()) return now.front();
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::filesystem::path started_file() const { return dir_ / "started"; }

  TempDir dir_;
};

// Whether the process still runs (a zombie waiting for its parent does not).
inline bool process_runs(int pid) {
  return !process_ended(pid);
}

}  // namespace ov::testing
