// The engine's operations: each takes the request's arguments and answers a value or a text
// for the player.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "engine_config.h"
#include "sign_in_store.h"

namespace ov::engine {

class Operations {
 public:
  using ProgressSink = std::function<void(const Json&)>;
  // `secrets`: the desktop's secret store for the sign-in, or null to keep it in a file.
  Operations(EngineConfig config, ProgressSink progress,
             std::shared_ptr<SecretStore> secrets = nullptr);

  JsonResult run(const std::string& operation, const Json& args);

  // Reaps programs the engine started (the game, the browser opener) that have ended.
  void reap_children();

 private:
  JsonResult get_document(const std::string& path);
  JsonResult bootstrap();
  JsonResult website();
  JsonResult update();
  JsonResult download();
  JsonResult network();
  JsonResult info();
  JsonResult steam_login();
  JsonResult steam_status(const Json& args);
  JsonResult steam_logout();
  JsonResult client_check();
  // {"ready": whether every file of the service's client manifest is in place in the folder,
  // "version": the manifest's version}.
  JsonResult client_files_ready(const std::filesystem::path& folder);
  JsonResult install(const Json& args);
  JsonResult launch(const Json& args);

  void load_state();
  void save_state();
  void remember_child(pid_t pid);

  EngineConfig config_;
  ProgressSink progress_;
  // Kept in the data root; holds no secret.
  std::string game_path_;
  std::string client_version_;
  std::string steam_id_;
  std::string steam_name_;
  // The sign-in token is kept apart from the state, in the sign-in store.
  std::string token_;
  SignInStore sign_in_store_;
  std::string pending_session_;
  std::mutex children_mutex_;
  std::vector<pid_t> children_;
  // Set to stop the latest launch's watch when another launch begins.
  std::shared_ptr<std::atomic<bool>> watch_cancelled_;
};

}  // namespace ov::engine
