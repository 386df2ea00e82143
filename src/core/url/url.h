// Absolute URLs parsed the way browsers parse them (the WHATWG URL Standard), so that a link the
// player pastes is judged by the same rules as the browser that later opens it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ov {

struct Url {
  std::string scheme;    // lower-case, without ':'
  std::string username;  // percent-encoded as the standard serialises it
  std::string password;
  std::string host;  // serialised host: domain (lower-case, punycode), IPv4 dotted, IPv6 in [..];
                     // empty if none
  std::optional<uint16_t> port;       // none when absent or the scheme's default
  std::string path, query, fragment;  // query/fragment without '?'/'#'; empty when absent
  bool has_query = false, has_fragment = false;
  // False for URLs such as "mailto:x" or "foo:/x"; "file:///x" and "foo://" have an empty host.
  bool has_host = false;
  // A path that is one opaque text ("mailto:a@b") rather than '/'-separated segments.
  bool opaque_path = false;

  std::string href() const;  // the standard's serialisation
};

// Failure texts, worded as the parser of the Rust `url` crate words them.
namespace url_error {
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kIdna = "invalid international domain name";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kOverflow = "URLs more than 4 GB are not supported";
}  // namespace url_error

// Parses an absolute URL (there is no base to resolve against); failure is one text above.
Result<Url> parse_url(std::string_view input);

// True for http, https, ws, wss, ftp and file, whose URLs always have a host and '/' paths.
bool is_special_scheme(std::string_view scheme);

}  // namespace ov
