#include "network/server_status.h"
#include "core/player_texts.h"

namespace ov {

namespace {

const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

Json copy_member(const Json* entry, const char* key) {
  if (entry == nullptr) return nullptr;
  const Json* found = member(*entry, key);
  return found == nullptr ? Json() : *found;
}

Json service_status(bool reachable) {
  return Json{{"status", reachable ? "reachable" : "unreachable"}};
}

}  // namespace

Json build_server_status(const Json& bootstrap, const std::string& server_key) {
  const Json* servers = member(bootstrap, "servers");
  const Json* entry = servers == nullptr ? nullptr : member(*servers, server_key.c_str());
  std::string status;
  if (entry == nullptr || entry->is_null()) {
    status = "unknown";
  } else {
    const Json* state = member(*entry, "state");
    status = state != nullptr && state->is_string() && state->get<std::string>() == "online"
                 ? "reachable"
                 : "unreachable";
  }
  return Json{{"latency", nullptr},
              {"maxPlayers", copy_member(entry, "maxPlayers")},
              {"name", copy_member(entry, "name")},
              {"online", copy_member(entry, "online")},
              {"status", status}};
}

Json probe_servers_with(const EngineCall& call) {
  JsonResult bootstrap = call("bootstrap", Json::object());
  JsonResult website = call("website", Json::object());
  Json bootstrap_value = bootstrap.ok() ? bootstrap.value() : Json();
  return Json{{"api", service_status(bootstrap.ok())},
              {"launcher", service_status(website.ok())},
              {"modded", build_server_status(bootstrap_value, "modded")},
              {"vanilla", build_server_status(bootstrap_value, "vanilla")},
              {"website", website.ok() ? website.value() : service_status(false)}};
}

JsonResult check_updates_with(const EngineCall& call, const std::string& kind) {
  if (kind != "update" && kind != "news") return fail(texts::kCallUnknownFeed);
  return call(kind, Json::object());
}

}  // namespace ov
