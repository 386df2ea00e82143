// Starting the game through Steam with the service's arguments, finding the client Steam
// started, and leaving a launch record that follows the launch to its end.
#include "operations.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/log_file.h"
#include "core/player_texts.h"
#include "engine_files.h"
#include "launch_records.h"
#include "launch_watch.h"
#include "manifest_rules.h"
#include "platform/data_folder/data_folder.h"
#include "platform/known_folders.h"
#include "platform/steam_install.h"
#include "player_texts.h"
#include "service_client.h"

namespace ov::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kClientExe = "TheIsle/Binaries/Win64/TheIsleClient-Win64-Shipping.exe";
// Steam may have to start itself, and its compatibility layer prepare the prefix, first.
constexpr auto kClientStartLimit = 180s;
// After the launch has answered without a client, how much longer a slow Steam is waited for.
constexpr auto kLateClientLimit = 15min;
constexpr auto kLateLookInterval = 2s;
constexpr auto kLookInterval = 250ms;

}  // namespace

JsonResult Operations::launch(const Json& args) {
  auto folder = checked_game_folder(args);
  if (!folder.ok()) return fail(folder.error());
  std::string mode = text_of(args, "mode");
  if (mode != "modded" && mode != "vanilla") return fail(std::string(texts::kInvalidMode));
  if (token_.empty() || !is_steam_id(steam_id_)) return fail(std::string(texts::kSignInFirst));
  fs::path exe = folder.value() / kClientExe;
  struct stat st {};
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(std::string(texts::kGameClientMissing));
  if (mode == "modded") {
    // A modded server turns away a client without the mod files, and they may be missing or old
    // (a new player, another folder, a new client since the automatic check): they are put in
    // place first, as "Update MOD client" does, and a failed installation ends the launch with
    // its own reason before Steam is asked.
    auto ready = client_files_ready(folder.value());
    if (!ready.ok()) return ready;
    if (ready->value("ready", false) != true) {
      auto installed = install(args);
      if (!installed.ok()) return installed;
    }
  }
  auto steam = find_steam_root(process_env);
  if (!steam) return fail(std::string(ov::texts::kSteamMissing));
  auto processes = make_procfs_process_source();
  // The client this launch starts is one that was not there before.
  const std::vector<int> before = running_clients(*processes);

  progress_(Json{{"message", texts::kPreparingJoin}, {"operation", "launch"}});
  auto doc = fetch_json(config_.api_base + "/v1/launch", "POST", token_,
                        Json{{"mode", mode}, {"steamId", steam_id_}});
  if (!doc.ok()) return doc;
  std::vector<std::string> game_args;
  if (auto list = doc->find("args"); list != doc->end() && list->is_array()) {
    for (const auto& a : *list) {
      if (a.is_string()) game_args.push_back(a.get<std::string>());
    }
  }
  std::string connect = text_of(*doc, "connect");
  if (!connect.empty()) game_args.push_back("-connect=" + connect);
  std::string message = text_of(*doc, "message");
  if (message.empty()) message = texts::kStartingGame;
  auto command = steam_launch_command(*steam, game_args, process_env("PATH"));
  if (!command.ok()) return fail(command.error());

  // Only what the game writes from now on tells how far this launch has come. What keeps its
  // log from being followed is logged once for this launch, naming where.
  RefusalNote refused =
      [data = data_, told = std::make_shared<std::atomic<bool>>(false)](const std::string& text) {
        if (!told->exchange(true)) data.append_log("engine.game_log_refused " + text);
      };
  std::optional<LogFollower> log = follow_game_log(folder.value(), process_env, refused);
  auto steam_pid = ov::spawn_hidden(command.value());
  if (!steam_pid.ok()) return fail(steam_pid.error());
  remember_child(steam_pid.value());
  // An earlier launch stops looking for its client and stops writing: its record is no longer
  // the newest one's concern.
  if (watch_cancelled_) watch_cancelled_->store(true);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  watch_cancelled_ = cancelled;
  progress_(Json{{"message", texts::kWaitingForSteam}, {"operation", "launch"}});

  auto now = std::chrono::system_clock::now().time_since_epoch();
  ClientFollowing following;
  following.processes = processes;
  following.before = before;
  following.record =
      Json{{"message", message},
           {"mode", mode},
           {"phase", "starting"},
           {"startedAt", std::chrono::duration_cast<std::chrono::seconds>(now).count()}};
  following.log = std::move(log);
  following.log_file = [game = folder.value(), refused] {
    return follow_game_log(game, process_env, refused);
  };
  // The record is named when the client is found, so that it is the newest one then.
  following.write_record = [cancelled, writer = std::make_shared<LaunchRecordWriter>(
                                           data_, config_.test_channel)](const Json& record) {
    if (cancelled->load()) return;
    writer->write(record);
  };
  following.answer_wait =
      ClientWait{kClientStartLimit, kLookInterval, [] { return std::chrono::steady_clock::now(); },
                 [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }, cancelled};
  following.keep_looking = kLateClientLimit;
  following.late_interval = kLateLookInterval;
  following.in_background = run_detached;
  auto client = find_and_follow_client(std::move(following));
  if (!client) return fail(std::string(texts::kSteamDidNotStartGame));

  game_path_ = folder->string();
  save_state();
  return Json{{"gamePid", client->pid}, {"message", message}, {"mode", mode}};
}

}  // namespace ov::engine
