// The desktop shell: one GTK window with a WebKit view showing the page from memory, and the
// road between the page and the launcher's core. The core knows nothing of GTK; it hands the
// shell a few functions and gets an emitter and a title setter back.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"
#include "shell/assets/asset_table.h"
#include "shell/description.h"

namespace ov::shell {

using Resolver = std::function<void(JsonResult)>;

// What the shell offers the setup step and the core for the rest of the run. Every member may
// be called from any thread; GTK work is moved to the main loop.
struct ShellServices {
  // Sends an event to the page if it listens to it; failures are ignored.
  std::function<void(const std::string& name, const Json& payload)> emit;
  // Asks the application to end with this status once the loop is idle.
  std::function<void(int status)> request_exit;
  // Runs `fn` on the main loop and waits for it; must never be called while holding a lock.
  std::function<void(std::function<void()> fn)> run_on_main_and_wait;
};

struct ShellHooks {
  // Runs once on the main thread after window "main" exists; a failure ends the program with
  // "Failed to setup app: error encountered during setup hook: <text>".
  std::function<Status(const ShellServices&, std::function<Status(const std::string&)> set_title)>
      setup;
  // A page command: name, arguments and the resolver that answers the page exactly once.
  std::function<void(const std::string& name, const Json& args, Resolver resolve)> dispatch;
  // Once, on the main thread, when the window shows the launcher's own page: the page has
  // loaded from the app origin and has said (window:shown) that it drew its first screen with
  // the player's settings.
  std::function<void()> page_shown;
  // After the loop ends, before the process exits.
  std::function<void()> at_exit;
  // Test builds only: extra message handlers the probe page may post to, name → handler.
  std::function<void(const std::string& handler, const std::string& text)> probe;
};

// Builds the window from the description, serves `assets`, runs the loop and ends the process
// with the exit status (never returns).
[[noreturn]] void run_shell(const AppDescription& description, const AssetSource& assets,
                            ShellHooks hooks);

}  // namespace ov::shell
