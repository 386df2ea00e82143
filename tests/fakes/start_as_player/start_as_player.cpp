// A launcher's start as the account that runs it: the setup step (the data folder judged and
// swept, the settings loaded, the first log line), then what the arguments ask, in order, each
// answered by one line of JSON on the standard output:
//   settings       {"settings": the live record}
//   log <message>  appends a line to the data folder's log      {"logged": true}
//   save           saves the live record as save_settings does  {"saved": true} or {"saved": why}
//   export <path>  the diagnostics export, saved at <path>      {"exported": answer or why}
//   sign-in        the engine's sign-in kept in its file        {"signIn": steamId or null}
//   notes          what system_info hands the page of the player's data set aside, which the
//                  player then closes, as the page tells it           {"setAside": [...]}
//   notes-lost     the same, the player never closing it (its page's web process ended, or the
//                  launcher was closed with it open)                  {"lost": how many notes}
//   turn           the data folder's turn, tried without waiting     {"turn": held}
//   hold-turn      the data folder's turn, tried without waiting and held until descriptor 3
//                  ends (the test closes its end of a pipe)       {"turn": held}, {"letGo": true}
//   hand-over <version> <install folder> <program> <args…>
//                  with the update turn of the data folder and the install folder, the hand-over
//                  of <version> recorded and <program> started with the turn's locks as its
//                  descriptors 3, 4 …, as the automatic update hands over to its updater; the
//                  rest of the arguments are the program's      {"handedOver": locks, "pid": n}
//                  or {"handedOver": "elsewhere"}
//   check-update   what the automatic update does first: the last hand-over settled, the update
//                  turn of the data folder tried   {"updateTurn": "taken", "elsewhere", "unusable"}
// The data folder is the one OMBREVALE_DATA_DIR names (LOCALAPPDATA must be set too). A refused
// start answers {"refused": the line} and ends with 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/testing.h"
#include "core/launcher_version.h"
#include "core/process.h"
#include "logs/diagnostics.h"
#include "logs/log.h"
#include "main/setup.h"
#include "settings/storage.h"
#include "sign_in_store.h"
#include "system/commands.h"
#include "update/hand_over.h"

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
    } else if (step == "notes" || step == "notes-lost") {
      auto info = ov::cmd_system_info(state, Json::object());
      const Json notes =
          info.ok() && info.value().contains("setAside") ? info.value()["setAside"] : Json::array();
      if (step == "notes-lost") {
        say(Json{{"lost", notes.size()}});
        continue;
      }
      say(Json{{"setAside", notes}});
      if (!notes.empty())
        (void)ov::cmd_system_info(state, Json{{"setAsideShown", notes.back()["id"]}});
    } else if (step == "turn" || step == "hold-turn") {
      const ov::FolderLock turn = state.dataFolder.turn(std::chrono::milliseconds(0));
      say(Json{{"turn", turn.held()}});
      if (step == "turn") continue;
      char drained[64];
      while (::read(3, drained, sizeof drained) > 0) {
      }
      say(Json{{"letGo", true}});
    } else if (step == "hand-over") {
      if (argc - i < 4) return 2;
      const std::string version = argv[i + 1];
      const std::filesystem::path install = argv[i + 2];
      const std::filesystem::path program = argv[i + 3];
      const std::vector<std::string> args(argv + i + 4, argv + argc);
      i = argc;
      ov::UpdateTurn turn = ov::take_update_turn(state.dataFolder, install);
      if (turn.taken_elsewhere) {
        say(Json{{"handedOver", "elsewhere"}});
        continue;
      }
      ov::HandOverRecord record = ov::read_hand_over_record(state.dataFolder);
      record.handed_over = version;
      if (!ov::write_hand_over_record(state.dataFolder, record).ok()) return 3;
      (void)state.dataFolder.remove(ov::DataFile::UpdateResult);
      (void)state.dataFolder.remove(ov::DataFile::UpdateConfirmation);
      (void)state.dataFolder.remove(ov::DataFile::UpdateProgress);
      ov::SpawnOptions options;
      for (const auto& lock : turn.locks) options.pass_fds.push_back(lock.get());
      auto updater = ov::Child::spawn(program, args, options);
      if (!updater.ok()) return 3;
      say(Json{{"handedOver", turn.locks.size()}, {"pid", updater.value().pid()}});
    } else if (step == "check-update") {
      ov::settle_last_hand_over(
          state.dataFolder, ov::launcher_version(), false,
          [&state](std::string_view line) { ov::append_log_line(state, line); });
      const ov::LockFileTry update = state.dataFolder.try_lock(ov::DataLock::Update);
      say(Json{{"updateTurn", update.fd.valid()       ? "taken"
                              : update.held_elsewhere ? "elsewhere"
                                                      : "unusable"}});
    } else {
      say(Json{{"unknown", step}});
      return 2;
    }
  }
  return 0;
}
