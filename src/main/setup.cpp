#include "main/setup.h"

#include <optional>
#include <system_error>
#include <thread>

#include "core/fill_text.h"
#include "core/folder_lock.h"
#include "core/launcher_version.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/player_texts.h"
#include "logs/log.h"
#include "platform/saved_settings.h"
#include "runtime/channel.h"
#include "settings/storage.h"
#include "update/hand_over.h"

namespace ov {

std::string window_title(bool test_channel) {
  return std::string("OMBREVALE — ") + (test_channel ? "TEST" : "LIVE") + " — " +
         std::string(launcher_version());
}

std::variant<DataFolder, StartRefusal> open_data_folder_before_window(const SetupHooks& hooks,
                                                                      bool test_channel) {
  auto app_data = hooks.app_data_folder ? hooks.app_data_folder() : local_app_data(hooks.env);
  return open_launcher_data_folder(hooks.env, test_channel, app_data);
}

SetupOutcome setup_app(const SetupHooks& hooks, AppServices services) {
  // Runs on the window's thread: its waits for folders are as short as a command's.
  const LockWaitBudget waits(kWindowThreadLockWait);
  auto test_channel = [&] { return services.is_test_channel && services.is_test_channel(); };
  // A system's text stays as the system words it, in both languages.
  auto refuse = [](const std::string& text) { return start_refusal(text, text); };

  if (hooks.set_main_window_title) {
    if (Status titled = hooks.set_main_window_title(window_title(test_channel())); !titled.ok())
      return refuse(titled.error());
  }
  // The settings, the log and the engine go only into a folder of the player's own that no
  // other account can write or put another folder in the place of.
  std::optional<DataFolder> data = hooks.data_folder;
  if (!data) {
    auto opened = open_data_folder_before_window(hooks, test_channel());
    if (auto* refused = std::get_if<StartRefusal>(&opened)) return std::move(*refused);
    data = std::get<DataFolder>(std::move(opened));
  }
  if (auto cache = data->folder(DataSubfolder::Cache); !cache.ok()) {
    const std::string folder = data->shown();
    const std::string missing = data->shown(DataSubfolder::Cache);
    const std::string& reason = cache.error();
    return start_refusal(fill_text(texts::kStartupDataFolderUnusable,
                                   {{"folder", folder}, {"missing", missing}, {"reason", reason}}),
                         fill_text(texts::kStartupDataFolderUnusableVi,
                                   {{"folder", folder}, {"missing", missing}, {"reason", reason}}));
  }

  Settings settings = load_settings(*data);
  auto state = std::make_shared<AppState>(*data, std::move(settings), std::move(services));
  state->set_event_sink(hooks.events);
  state->set_file_dialogs(hooks.dialogs);
  append_log_line(*state, "launcher.started");
  // Why a channel marker beside the launcher was passed over, told once in its log.
  channel_notes().set_sink([weak = std::weak_ptr<AppState>(state)](std::string_view line) {
    if (auto alive = weak.lock()) append_log_line(*alive, line);
  });
  // What became of a hand-over to the updater before this start, once its outcome is there;
  // what a killed updater left in the install folder goes.
  settle_last_hand_over(
      state->dataFolder, launcher_version(), true,
      [&state](std::string_view line) { append_log_line(*state, line); },
      running_launcher_in_place());

  if (state->services.run_activity_loop) {
    try {
      // The thread shares ownership, so the state outlives it even where a caller lets go.
      std::thread([state] {
        // Nothing may escape a detached thread; the loop ends quietly instead.
        try {
          state->services.run_activity_loop(*state);
        } catch (...) {
        }
      }).detach();
    } catch (const std::system_error& e) {
      const std::string reason = os_error_text(e.code());
      return start_refusal(fill_text(texts::kStartupThreadNotStarted, {{"reason", reason}}),
                           fill_text(texts::kStartupThreadNotStartedVi, {{"reason", reason}}));
    }
  }
  return state;
}

}  // namespace ov
