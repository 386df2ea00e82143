// Starting the game client with the service's arguments and leaving a launch record for the
// launcher to follow.
#include "operations.h"

#include <sys/stat.h>

#include <chrono>

#include "core/spawn.h"
#include "engine_files.h"
#include "manifest_rules.h"
#include "service_client.h"

namespace ov::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClientExe = "TheIsle/Binaries/Win64/TheIsleClient-Win64-Shipping.exe";

}  // namespace

JsonResult Operations::launch(const Json& args) {
  auto folder = checked_game_folder(args);
  if (!folder.ok()) return fail(folder.error());
  std::string mode = text_of(args, "mode");
  if (mode != "modded" && mode != "vanilla") return fail("Invalid mode");
  if (token_.empty() || !is_steam_id(steam_id_)) return fail("Sign in with Steam first");
  fs::path exe = folder.value() / kClientExe;
  struct stat st {};
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("Game client not found");
  progress_(Json{{"message", "Đang chuẩn bị vào máy chủ…"}, {"operation", "launch"}});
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
  if (message.empty()) message = "Đang khởi động game…";
  auto pid = ov::spawn_hidden({exe, game_args, {}});
  if (!pid.ok()) return fail(pid.error());
  remember_child(pid.value());

  auto now = std::chrono::system_clock::now().time_since_epoch();
  Json record{{"gamePid", pid.value()},
              {"message", message},
              {"mode", mode},
              {"phase", "starting"},
              {"startedAt", std::chrono::duration_cast<std::chrono::seconds>(now).count()}};
  std::error_code ec;
  fs::create_directories(config_.launches_dir, ec);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  (void)put_file_in_place(config_.launches_dir / (std::to_string(ms) + ".json"), record.dump(2));
  game_path_ = folder->string();
  save_state();
  return Json{{"gamePid", pid.value()}, {"message", message}, {"mode", mode}};
}

}  // namespace ov::engine
