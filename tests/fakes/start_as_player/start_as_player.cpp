// A launcher's start as the account that runs it: the setup step (the data folder judged and
// swept, the settings loaded, the first log line), then what the arguments ask, in order, each
// answered by one line of JSON on the standard output:
//   settings       {"settings": the live record}
//   log <message>  appends a line to the data folder's log      {"logged": true}
//   save           saves the live record as save_settings does  {"saved": true} or {"saved": why}
//   export <path>  the diagnostics export, saved at <path>      {"exported": answer or why}
//   sign-in        the engine's sign-in kept in its file        {"signIn": steamId or null}
//   notes          what system_info hands the page of the player's data set aside
//                  {"setAside": [...]}
// The data folder is the one OMBREVALE_DATA_DIR names (LOCALAPPDATA must be set too). A refused
// start answers {"refused": the line} and ends with 1.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/testing.h"
#include "logs/diagnostics.h"
#include "logs/log.h"
#include "main/setup.h"
#include "settings/storage.h"
#include "sign_in_store.h"
#include "system/commands.h"

namespace {

void say(const ov::Json& line) {
  std::fputs((line.dump() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using ov::Json;
  auto dialogs = std::make_shared<ov::testing::FakeFileDialogs>();
  ov::SetupHooks hooks;
  hooks.dialogs = dialogs;
  auto started = ov::setup_app(hooks, ov::testing::quiet_services());
  if (!started.ok()) {
    say(Json{{"refused", started.refusal().line}});
    return 1;
  }
  ov::AppState& state = *started.value();
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const std::string arg = i + 1 < argc ? argv[i + 1] : "";
    if (step == "settings") {
      say(Json{{"settings", ov::settings_to_json(*state.currentSettings.lock())}});
    } else if (step == "log") {
      ov::append_log_line(state, arg);
      say(Json{{"logged", true}});
      ++i;
    } else if (step == "save") {
      auto held = state.currentSettings.lock();
      const ov::Status saved = ov::save_settings_file(state.dataFolder, *held);
      say(Json{{"saved", saved.ok() ? Json(true) : Json(saved.error())}});
    } else if (step == "export") {
      dialogs->answer(std::filesystem::path(arg));
      auto exported = ov::cmd_export_logs(state, Json::object());
      say(Json{{"exported", exported.ok() ? exported.value() : Json(exported.error())}});
      ++i;
    } else if (step == "sign-in") {
      auto kept = ov::engine::SignInStore(state.dataFolder, nullptr).load();
      say(Json{{"signIn", kept ? Json(kept->steam_id) : Json(nullptr)}});
    } else if (step == "notes") {
      auto info = ov::cmd_system_info(state, Json::object());
      say(Json{{"setAside", info.ok() && info.value().contains("setAside")
                                ? info.value()["setAside"]
                                : Json::array()}});
    } else {
      say(Json{{"unknown", step}});
      return 2;
    }
  }
  return 0;
}
