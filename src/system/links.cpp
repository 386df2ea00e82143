#include "app/app_state.h"
#include "core/player_texts.h"
#include "core/pool.h"
#include "core/settings_record.h"
#include "core/url/url.h"
#include "logs/log.h"
#include "system/system_commands.h"

namespace ov {
namespace {

constexpr const char* kSteamProfilePrefix = "https://steamcommunity.com/profiles/";

// Hands an address to the opener. A failure answers the opener's short line; its whole output
// goes to the log only, on one line.
JsonResult hand_over(AppState& state, const std::string& address, LinkOpener& opener) {
  std::string details;
  Status opened = opener.open(address, details);
  if (opened.ok()) return Json(nullptr);
  if (!details.empty())
    append_log_line(state, "link.open_failed " + link_failure_log_text(details));
  return fail(opened.error());
}

// Checks the chosen link and hands it over. The opener gets the parser's own serialisation, so
// what it opens is exactly what was checked.
JsonResult open_checked_link(AppState& state, const std::string& link, LinkOpener& opener) {
  auto url = parse_url(link);
  if (!url.ok()) return fail(url.error());
  if (url->scheme != "https") return fail(texts::kHttpsLinksOnly);
  return hand_over(state, url->href(), opener);
}

JsonResult open_download_link(AppState& state, const SystemServices& services) {
  auto answer = services.call_engine(state, "download", Json::object());
  if (!answer.ok()) return fail(answer.error());
  const Json& value = answer.value();
  auto url = value.is_object() ? value.find("url") : value.end();
  if (!value.is_object() || url == value.end() || !url->is_string()) {
    return fail(texts::kDownloadUrlUnavailable);
  }
  std::string link = url->get<std::string>();
  if (link.empty()) return fail(texts::kLinkNotConfigured);
  return open_checked_link(state, link, *services.opener);
}

}  // namespace

void open_link(AppState& state, const std::string& kind, Resolver resolve,
               const SystemServices& services) {
  Settings copy;
  {
    auto settings = lock_or_throw(state.currentSettings);
    copy = clone_settings(*settings);
  }
  if (kind == "ticket") {
    resolve(open_checked_link(state, copy.ticket_url.empty() ? kDefaultDiscordUrl : copy.ticket_url,
                              *services.opener));
    return;
  }
  if (kind == "discord") {
    resolve(open_checked_link(state, kDefaultDiscordUrl, *services.opener));
    return;
  }
  if (kind == "steam_profile") {
    Json facts = services.read_local_steam_info();
    auto id = facts.is_object() ? facts.find("id") : facts.end();
    if (!copy.steam_linked || !facts.is_object() || id == facts.end() || !id->is_string() ||
        id->get<std::string>() != copy.steam_id) {
      resolve(fail(texts::kSteamNotLinked));
      return;
    }
    std::string link = kSteamProfilePrefix + id->get<std::string>();
    resolve(open_checked_link(state, link, *services.opener));
    return;
  }
  if (kind == "launcher_download") {
    // The engine may take up to its deadline to answer; the window's thread must not wait.
    AppState* shared = &state;
    state.pool().spawn_task([shared, services] { return open_download_link(*shared, services); },
                            std::move(resolve));
    return;
  }
  resolve(fail(texts::kCallUnknownLinkAction));
}

JsonResult steam_action(AppState& state, const std::string& action,
                        const SystemServices& services) {
  auto steam = services.find_steam_root();
  if (!steam) return fail(texts::kSteamMissing);
  std::string address;
  if (action == "verify") {
    address = "steam://validate/376210";
  } else if (action == "accounts") {
    address = "steam://open/main";
  } else {
    return fail(texts::kCallUnknownSteamAction);
  }
  // The install that Play starts, never the desktop's steam: handler: with two Steams on the
  // machine that may be the other one, which would start beside the one signed in.
  return hand_over(state, address, *services.steam_client(*steam));
}

}  // namespace ov
