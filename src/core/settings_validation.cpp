#include "core/settings_validation.h"

#include <cmath>

#include "core/url/url.h"

namespace ov {
namespace {

bool one_of(const std::string& value, std::string_view a, std::string_view b) {
  return value == a || value == b;
}

// A community link: an https address on one of Discord's hosts.
Status check_community_link(const std::string& text) {
  auto url = parse_url(text);
  if (!url.ok()) return fail(texts::kInvalidDiscordUrl);
  const std::string& host = url->host;
  const bool discord_host =
      host == kDiscordInviteHost || host == kDiscordMainHost || host == kDiscordWwwHost;
  if (url->scheme != "https" || !url->has_host || !discord_host) {
    return fail(texts::kCommunityLink);
  }
  return {};
}

// A plain https address without a user name or password.
Status check_https_address(const std::string& text) {
  auto url = parse_url(text);
  if (!url.ok()) return fail(texts::kInvalidHttpsUrl);
  if (url->scheme != "https" || !url->has_host || url->host.empty() || !url->username.empty() ||
      !url->password.empty()) {
    return fail(texts::kHttpsWithoutCredentials);
  }
  return {};
}

// "host:port" with a non-empty host and a port from 1 to 65535 (one leading '+' allowed).
Status check_server_address(const std::string& text) {
  if (text.size() > 260 || text.find_first_of(" \r\n/@\\") != std::string::npos) {
    return fail(texts::kHostPortOnly);
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return fail(texts::kUseHostPort);
  std::string_view host(text.data(), colon);
  std::string_view port(text);
  port.remove_prefix(colon + 1);
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (host.empty() || port.empty()) return fail(texts::kInvalidHostPort);
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return fail(texts::kInvalidHostPort);
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return fail(texts::kInvalidHostPort);
  }
  if (value == 0) return fail(texts::kInvalidHostPort);
  return {};
}

bool is_steam_id(const std::string& text) {
  if (text.size() != 17) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Status validate_settings(const Settings& s) {
  if (!one_of(s.language, "vi", "en")) return fail(texts::kBadPreference);
  if (!one_of(s.theme, "violet", "cyan")) return fail(texts::kBadPreference);
  if (!one_of(s.mode, "modded", "vanilla")) return fail(texts::kBadPreference);
  if (!std::isfinite(s.volume) || s.volume < 0.0f || s.volume > 1.0f) {
    return fail(texts::kBadPreference);
  }
  for (const std::string* link : {&s.discord_url, &s.ticket_url}) {
    if (link->empty()) continue;
    if (Status st = check_community_link(*link); !st.ok()) return st;
  }
  for (const std::string* address : {&s.update_url, &s.news_url}) {
    if (address->empty()) continue;
    if (Status st = check_https_address(*address); !st.ok()) return st;
  }
  for (const std::string* server : {&s.vanilla_address, &s.modded_address}) {
    if (server->empty()) continue;
    if (Status st = check_server_address(*server); !st.ok()) return st;
  }
  if (!s.steam_id.empty() && !is_steam_id(s.steam_id)) return fail(texts::kInvalidSteamId);
  return {};
}

}  // namespace ov
