// The desktop shell: one GTK window with a WebKit view showing the page from memory, and the
// road between the page and the launcher's core. The core knows nothing of GTK; it hands the
// shell a few functions and gets an emitter and a title setter back.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/start_refusal.h"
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
  // Main thread only, at a steady beat while the page comes up: whether its web process lives
  // and answers (WebKit finds it responsive, and no sign of life the window asks of it every
  // second has waited more than 2 s) and its page is still on its way: loading, or loaded less
  // than 30 s ago, and not yet shown.
  std::function<bool()> page_on_its_way;
};

// A setup step that failed, as the player is told: `line` on the standard error stream and,
// where a display is open, a small window of its own showing `text` with one button, `button`.
using SetupRefusal = StartRefusal;

struct ShellHooks {
  // Runs once on the main thread after window "main" exists; a refusal ends the program (status
  // 1) once it is told and, in its window, the player has closed it.
  std::function<std::optional<SetupRefusal>(const ShellServices&,
                                            std::function<Status(const std::string&)> set_title)>
      setup;
  // Before anything of the window is made: a refusal to start that needs no window to be found
  // (the data folder's). The program then ends (status 1) once it is told, in its small window
  // where a display opens and on the standard error stream alone where none does; no web view
  // and no web process is started for it.
  std::function<std::optional<SetupRefusal>()> refusal_before_window;
  // A page command: name, arguments and the resolver that answers the page exactly once.
  std::function<void(const std::string& name, const Json& args, Resolver resolve)> dispatch;
  // Once, on the main thread, when the window shows the launcher's own page: the page has
  // loaded from the app origin and has said (window:shown) that it drew its first screen with
  // the player's settings.
  std::function<void()> page_shown;
  // On the main thread, each time the page's web process ended while the window lives: `reason`
  // as WebKit gives it ("crashed", "exceeded_memory_limit", "terminated_by_api"), "unresponsive"
  // where the window ended it because the page had not answered for 10 s, or "hung_at_start"
  // where, before it ran the page's document, it used no processor time for 10 s or was still at
  // it after 45 beats of the window's (45 s where the launcher runs on time); `ends`
  // the ends within the last minute, this one included. While `loading_again` the page is loaded
  // again in a new web process, after a short pause; otherwise it is given up (it ended too
  // often): at_exit runs, the refusal returned is told as a refusal to start is, and the program
  // ends (status 1).
  std::function<std::optional<SetupRefusal>(const std::string& reason, int ends,
                                            bool loading_again)>
      web_process_ended;
  // A process WebKit started for the window ended before WebKit knew it as started (WebKit
  // cannot go on from there and would abort the program). The launcher ends: this hook runs, then
  // at_exit, and the refusal it returns is told as a refusal to start is, by a fresh image of the
  // program (status 1). That image runs this hook again, before anything else and without its
  // setup, for the refusal alone.
  std::function<std::optional<SetupRefusal>()> process_start_failed;
  // A line for the launcher's log about the window (how it draws), on the main thread, once the
  // setup step has run.
  std::function<void(const std::string& line)> log;
  // Once, on the main thread, when the loop ends because the player closed the window (the
  // page's close or the desktop's), before at_exit.
  std::function<void()> window_closed;
  // After the loop ends, before the process exits; also before a page given up is told.
  std::function<void()> at_exit;
  // Test builds only: extra message handlers the probe page may post to, name → handler.
  std::function<void(const std::string& handler, const std::string& text)> probe;
  // Test builds only: the JavaScript context (a JSCContext) of each page message as it comes.
  std::function<void(void* context)> probe_message_context;
};

// Builds the window from the description, serves `assets`, runs the loop and ends the process
// with the exit status (never returns).
[[noreturn]] void run_shell(const AppDescription& description, const AssetSource& assets,
                            ShellHooks hooks);

}  // namespace ov::shell
