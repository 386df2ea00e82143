#include "shell/launcher.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/engine_process.h"
#include "core/fill_text.h"
#include "core/folder_lock.h"
#include "core/launcher_version.h"
#include "core/player_texts.h"
#include "logs/log.h"
#include "main/dispatch.h"
#include "main/services.h"
#include "main/setup.h"
#include "platform/data_folder/data_folder.h"
#include "platform/known_folders.h"
#include "runtime/channel.h"
#include "shell/dialogs.h"
#include "update/exit_request.h"
#include "update/hand_over.h"
#include "update/trial_progress.h"

namespace ov::shell {
namespace {

class PageEvents : public EventSink {
 public:
  explicit PageEvents(ShellServices services) : services_(std::move(services)) {}
  void emit(std::string_view name, Json payload) override {
    services_.emit(std::string(name), payload);
  }

 private:
  ShellServices services_;
};

// Asks this launcher's engine to end, when it has one. The bridge folder is found by name, not
// through the engine lock: a long install may hold that lock while the window closes.
void request_stop_of_own_engine(const DataFolder& data) {
  // Only into a folder of the player's own at the bridge's name.
  auto bridge = data.bridge_folder(getpid());
  if (bridge.ok()) request_engine_stop(bridge.value());
}

// A launcher that an updater started says, while it comes up, that it is on its way: at once, as
// its setup begins and ends, and then from the window's loop every few seconds until its page
// shows, while its page's web process lives and answers. Said from the loop, the words stop when
// the loop stands still or the page is gone or hung, so such a launcher falls silent and the
// updater gives it up; a slow one keeps its time. A window the player closes before its page
// showed says so, last.
class TrialProgress {
 public:
  explicit TrialProgress(ToldFile file) : file_(std::move(file)) {}

  void say(std::string_view stage) {
    if (!done_) (void)report_trial_progress(file_, getpid(), stage, ++said_);
  }
  // Once the loop runs; lives as long as the process. `page_on_its_way` is asked at each beat.
  void keep_saying_from_loop(std::function<bool()> page_on_its_way) {
    page_on_its_way_ = std::move(page_on_its_way);
    g_timeout_add_seconds(kTrialProgressSeconds, &on_beat, this);
  }
  // The page shows: from here on the confirmation speaks.
  void stop() { done_ = true; }

 private:
  static gboolean on_beat(gpointer data) {
    auto* self = static_cast<TrialProgress*>(data);
    if (self->done_) return G_SOURCE_REMOVE;
    try {
      if (!self->page_on_its_way_ || self->page_on_its_way_()) self->say("running");
    } catch (...) {
      // Nothing may escape into GTK; the beat is missed.
    }
    return G_SOURCE_CONTINUE;
  }

  ToldFile file_;
  std::function<bool()> page_on_its_way_;
  std::uint64_t said_ = 0;
  bool done_ = false;
};

// The page given up after its web process ended `ends` times within a minute, the last time for
// `reason` (as the shell names WebKit's), told as a refusal to start is.
SetupRefusal page_lost(const std::string& reason, int ends) {
  std::string_view why = texts::kWindowPageStopped, why_vi = texts::kWindowPageStoppedVi;
  if (reason == "exceeded_memory_limit") {
    why = texts::kWindowPageOutOfMemory;
    why_vi = texts::kWindowPageOutOfMemoryVi;
  } else if (reason == "terminated_by_api") {
    why = texts::kWindowPageEnded;
    why_vi = texts::kWindowPageEndedVi;
  } else if (reason == "unresponsive" || reason == "hung_at_start") {
    why = texts::kWindowPageUnresponsive;
    why_vi = texts::kWindowPageUnresponsiveVi;
  }
  const std::string count = std::to_string(ends);
  const std::string english =
      fill_text(texts::kWindowPageLost, {{"count", count}, {"reason", std::string(why)}});
  const std::string vietnamese =
      fill_text(texts::kWindowPageLostVi, {{"count", count}, {"reason", std::string(why_vi)}});
  return StartRefusal{
      english, vietnamese + "\n\n" + english,
      std::string(texts::kStartupCloseVi) + " / " + std::string(texts::kStartupClose)};
}

// A process WebKit started for the window ended as it started, told as a refusal to start is.
SetupRefusal process_start_failed() {
  return StartRefusal{
      std::string(texts::kWindowProcessStartFailed),
      std::string(texts::kWindowProcessStartFailedVi) + "\n\n" +
          std::string(texts::kWindowProcessStartFailed),
      std::string(texts::kStartupCloseVi) + " / " + std::string(texts::kStartupClose)};
}

}  // namespace

ShellHooks make_launcher_hooks() {
  // The state is built by the setup step and lives until the process ends.
  auto state = std::make_shared<std::shared_ptr<AppState>>();
  // An updater that started this launcher keeps it only once it says it shows its page, and
  // waits for that as long as it says it is on its way. The requests are this launcher's alone:
  // nothing it starts inherits them.
  // Each is taken only as the data folder's file of its name, written through that folder.
  std::shared_ptr<std::optional<ToldFile>> confirmation =
      std::make_shared<std::optional<ToldFile>>();
  if (const char* file = std::getenv(kUpdateConfirmationVariable); file != nullptr)
    *confirmation = ToldFile::told(file, DataFile::UpdateConfirmation);
  ::unsetenv(kUpdateConfirmationVariable);
  std::shared_ptr<TrialProgress> progress;
  if (const char* file = std::getenv(kUpdateProgressVariable); *confirmation && file != nullptr) {
    if (auto told = ToldFile::told(file, DataFile::UpdateProgress))
      progress = std::make_shared<TrialProgress>(std::move(*told));
  }
  ::unsetenv(kUpdateProgressVariable);
  // The data folder, judged before the window is made and handed to the setup step.
  auto data_folder = std::make_shared<std::optional<DataFolder>>();
  if (progress) progress->say("starting");

  ShellHooks hooks;
  hooks.setup =
      [state, progress, data_folder](
          const ShellServices& services,
          std::function<Status(const std::string&)> set_title) -> std::optional<SetupRefusal> {
    if (progress) progress->say("setting-up");
    // The update hand-over ends the launcher through the window's own loop.
    set_launcher_exit_request(services.request_exit);
    SetupHooks setup_hooks;
    setup_hooks.set_main_window_title = std::move(set_title);
    setup_hooks.events = std::make_shared<PageEvents>(services);
    setup_hooks.dialogs = make_native_dialogs(services);
    setup_hooks.data_folder = *data_folder;
    auto built = setup_app(setup_hooks, default_services());
    if (!built.ok()) return built.refusal();
    *state = built.value();
    if (progress) {
      progress->say("set-up");
      progress->keep_saying_from_loop(services.page_on_its_way);
    }
    return std::nullopt;
  };
  hooks.refusal_before_window = [data_folder]() -> std::optional<SetupRefusal> {
    auto opened = open_data_folder_before_window({}, is_test_channel());
    if (auto* refused = std::get_if<StartRefusal>(&opened)) return std::move(*refused);
    *data_folder = std::get<DataFolder>(std::move(opened));
    return std::nullopt;
  };
  hooks.dispatch = [state](const std::string& name, const Json& args, Resolver resolve) {
    dispatch(**state, Invocation{name, args, std::move(resolve)});
  };
  // A new launcher on trial runs from the updater's folder as the launcher at its name.
  adopt_told_exe_path(kUpdateLauncherPathVariable);
  hooks.page_shown = [state, confirmation, progress] {
    if (progress) progress->stop();
    if (!*state || !*confirmation) return;
    const LockWaitBudget waits(kWindowThreadLockWait);
    AppState& app = **state;
    if (Status confirmed = confirm_page_shown(**confirmation, getpid(), launcher_version());
        !confirmed.ok()) {
      append_log_line(app, "update.confirmation_failed " + confirmed.error());
    }
  };
  // Logged once for each end, with WebKit's reason; the shell loads the page again, or gives it
  // up and tells the player.
  hooks.web_process_ended = [state](const std::string& reason, int ends,
                                    bool loading_again) -> std::optional<SetupRefusal> {
    if (*state) {
      const LockWaitBudget waits(kWindowThreadLockWait);
      append_log_line(**state, "window.web_process_ended " + reason);
      if (!loading_again) {
        append_log_line(**state, "window.page_given_up " + reason +
                                     " ends_in_a_minute=" + std::to_string(ends));
      }
    }
    if (loading_again) return std::nullopt;
    return page_lost(reason, ends);
  };
  // Logged once, then the launcher ends; the image that tells the player has no state.
  hooks.process_start_failed = [state]() -> std::optional<SetupRefusal> {
    if (*state) {
      const LockWaitBudget waits(kWindowThreadLockWait);
      append_log_line(**state, "window.page_given_up process_ended_as_it_started");
    }
    return process_start_failed();
  };
  hooks.log = [state](const std::string& line) {
    if (!*state) return;
    const LockWaitBudget waits(kWindowThreadLockWait);
    append_log_line(**state, line);
  };
  // The player closed the window of a launcher on trial before its page showed: an end from
  // outside, and the updater must not open the old launcher again against the player's wish.
  hooks.window_closed = [progress] {
    if (progress) progress->say("closed");
  };
  hooks.at_exit = [state] {
    if (*state) request_stop_of_own_engine((*state)->dataFolder);
  };
  return hooks;
}

void launcher_main(const AssetSource& assets, ShellHooks hooks) {
  auto description = build_description_on_large_stack();
  if (!description.ok()) {
    std::fprintf(stderr, "%s\n", description.error().c_str());
    std::fflush(stderr);
    _exit(101);
  }
  // The description lives as long as the process.
  static const AppDescription kept = std::move(description).value();
  run_shell(kept, assets, std::move(hooks));
}

}  // namespace ov::shell
