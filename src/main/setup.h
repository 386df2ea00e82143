// The setup step: window title, data root, cache folder, settings, shared state, first log
// line and the activity thread. Runs once on the main thread when the window exists.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "platform/known_folders.h"

namespace ov {

// "OMBREVALE — LIVE — " or "OMBREVALE — TEST — ", then the launcher's version.
std::string window_title(bool test_channel);

// OMBREVALE_DATA_DIR when it holds an absolute path, else OmbrevaleNative (-TEST on the test
// channel) under the per-user data folder, which must exist in every case ("LOCALAPPDATA
// missing" otherwise).
Result<std::filesystem::path> choose_data_root(const EnvLookup& env, bool test_channel,
                                               std::optional<std::filesystem::path> app_data);

struct SetupHooks {
  EnvLookup env = process_env;
  // The per-user data folder; empty means local_app_data(env).
  std::function<std::optional<std::filesystem::path>()> app_data_folder;
  // Sets the title of the window "main"; empty when there is no such window.
  std::function<Status(const std::string& title)> set_main_window_title;
  // Installed in the state before any other thread can see it; empty keeps the defaults.
  std::shared_ptr<EventSink> events;
  std::shared_ptr<FileDialogs> dialogs;
};

// Builds the shared state (it is never dropped while the process runs) and starts the activity
// thread with services.run_activity_loop. The data root must be the player's own
// (open_data_folder); a missing one is made for the player alone, and so is its `cache` folder
// (whatever else stands at that name is set aside, see private_folders). Failure: the text the
// shell reports; `in_vietnamese`, when given, receives the same failure in Vietnamese.
Result<std::shared_ptr<AppState>> setup_app(const SetupHooks& hooks, AppServices services,
                                            std::string* in_vietnamese = nullptr);

// How the shell words a failed setup on the standard error stream.
std::string setup_failure_message(const std::string& error);

// A refusal to start as the player is told it: the line on the standard error stream
// (setup_failure_message) and, for the small window that shows it where there is a display,
// the same in Vietnamese (the launcher's default language: the player's own choice is kept in
// the data folder, which may be the one refused), shown first, then in English in the player's
// words (the error stream's lead stays on the error stream), and its one button, labelled in
// both languages.
struct StartRefusal {
  std::string line;
  std::string vietnamese;
  std::string english;
  std::string button;
};
StartRefusal start_refusal(const std::string& error, const std::string& error_in_vietnamese);

// The refusal setup_app would give for the data folder, judged as setup_app judges it (a missing
// one is made for the player alone), before anything of the window is made: a start that ends
// there opens no web view, and a player at a terminal without a display still learns why the
// launcher would not start. Nothing else of the setup step is done.
std::optional<StartRefusal> refusal_before_window(const SetupHooks& hooks, bool test_channel);

}  // namespace ov
