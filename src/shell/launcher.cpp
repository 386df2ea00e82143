#include "shell/launcher.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/engine_process.h"
#include "core/folder_lock.h"
#include "core/launcher_version.h"
#include "logs/log.h"
#include "main/dispatch.h"
#include "main/services.h"
#include "main/setup.h"
#include "platform/known_folders.h"
#include "platform/own_folder.h"
#include "runtime/channel.h"
#include "shell/dialogs.h"
#include "update/exit_request.h"
#include "update/hand_over.h"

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
void request_stop_of_own_engine(const std::filesystem::path& data_root) {
  // Only into a folder of the player's own at the bridge's name (own_folder.h).
  auto data = OwnFolder::data_folder(data_root);
  if (!data.ok()) return;
  auto bridge = data.value().folder("bridge-" + std::to_string(getpid()), WhenMissing::Fail);
  if (bridge.ok()) request_engine_stop(bridge.value().path());
}

// A refusal to start as the shell tells it: in its window Vietnamese first, the launcher's
// default language, then English.
SetupRefusal as_told(const StartRefusal& refusal) {
  return SetupRefusal{refusal.line, refusal.vietnamese + "\n\n" + refusal.english, refusal.button};
}

}  // namespace

ShellHooks make_launcher_hooks() {
  // The state is built by the setup step and lives until the process ends.
  auto state = std::make_shared<std::shared_ptr<AppState>>();
  ShellHooks hooks;
  hooks.setup =
      [state](const ShellServices& services,
              std::function<Status(const std::string&)> set_title) -> std::optional<SetupRefusal> {
    // The update hand-over ends the launcher through the window's own loop.
    set_launcher_exit_request(services.request_exit);
    SetupHooks setup_hooks;
    setup_hooks.set_main_window_title = std::move(set_title);
    setup_hooks.events = std::make_shared<PageEvents>(services);
    setup_hooks.dialogs = make_native_dialogs(services);
    std::string in_vietnamese;
    auto built = setup_app(setup_hooks, default_services(), &in_vietnamese);
    if (!built.ok()) return as_told(start_refusal(built.error(), in_vietnamese));
    *state = std::move(built).value();
    return std::nullopt;
  };
  hooks.refusal_before_window = []() -> std::optional<SetupRefusal> {
    if (auto refused = refusal_before_window({}, is_test_channel())) return as_told(*refused);
    return std::nullopt;
  };
  hooks.dispatch = [state](const std::string& name, const Json& args, Resolver resolve) {
    dispatch(**state, Invocation{name, args, std::move(resolve)});
  };
  // A new launcher on trial runs from the updater's folder as the launcher at its name.
  adopt_told_exe_path(kUpdateLauncherPathVariable);
  // An updater that started this launcher keeps it only once it says it shows its page. The
  // request is this launcher's alone: nothing it starts inherits it.
  std::optional<std::filesystem::path> confirmation;
  if (const char* file = std::getenv(kUpdateConfirmationVariable); file != nullptr && *file != 0)
    confirmation = std::filesystem::path(file);
  ::unsetenv(kUpdateConfirmationVariable);
  hooks.page_shown = [state, confirmation] {
    if (!*state || !confirmation) return;
    const LockWaitBudget waits(kWindowThreadLockWait);
    AppState& app = **state;
    if (Status confirmed = confirm_page_shown(*confirmation, getpid(), launcher_version());
        !confirmed.ok()) {
      append_log_line(app, "update.confirmation_failed " + confirmed.error());
    }
  };
  hooks.at_exit = [state] {
    if (*state) request_stop_of_own_engine((*state)->dataRoot);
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
