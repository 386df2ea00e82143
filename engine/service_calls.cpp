// Operations that pass on what the service publishes: bootstrap, news, website, launcher
// updates, the speed-test endpoint, and the engine's own description.
#include "operations.h"
#include "service_client.h"

#include "core/launcher_version.h"
#include "core/player_texts.h"
#include "player_texts.h"

namespace ov::engine {

JsonResult Operations::get_document(const std::string& path) {
  return fetch_json(config_.api_base + path);
}

JsonResult Operations::bootstrap() {
  return get_document("/v1/bootstrap");
}

JsonResult Operations::website() {
  // The engine answering at all is what the launcher calls reachable; the site may still be down.
  auto doc = get_document("/v1/website");
  if (!doc.ok()) return Json{{"status", "unreachable"}};
  return Json{{"status", text_of(*doc, "status") == "online" ? "reachable" : "unreachable"},
              {"url", text_of(*doc, "url")}};
}

JsonResult Operations::update() {
  auto doc = get_document("/v1/launcher/latest");
  if (!doc.ok()) return doc;
  Json out = Json::object();
  for (const char* key : {"version", "notes", "sha256", "bytes"}) {
    if (doc->is_object() && doc->contains(key)) out[key] = (*doc)[key];
  }
  return out;
}

JsonResult Operations::download() {
  auto doc = get_document("/v1/launcher/latest");
  if (!doc.ok()) return doc;
  Json out = Json::object();
  for (const char* key : {"url", "sha256", "bytes", "signature", "version"}) {
    if (doc->is_object() && doc->contains(key)) out[key] = (*doc)[key];
  }
  return out;
}

JsonResult Operations::network() {
  auto doc = get_document("/v1/network");
  if (!doc.ok()) return doc;
  std::string url = text_of(*doc, "url");
  if (url.empty()) return fail(std::string(ov::texts::kMissingTestEndpoint));
  return Json{{"url", url}};
}

JsonResult Operations::info() {
  return Json{{"apiBase", config_.api_base},
              {"channel", config_.test_channel ? "TEST" : "LIVE"},
              {"clientVersion", client_version_},
              {"gamePath", game_path_},
              {"version", std::string(launcher_version())}};
}

}  // namespace ov::engine
