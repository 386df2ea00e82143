// Turns a request of the web view into a response from the page's assets. No GTK here, so
// the whole algorithm is testable on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/assets/asset_table.h"

namespace ov::shell {

// The application's own origin: a custom scheme registered as secure and CORS-enabled.
inline constexpr std::string_view kAppScheme = "ombrevale";
inline constexpr std::string_view kAppOrigin = "ombrevale://app";

// The page's content-security policy, seven directives in this order.
std::string content_security_policy();

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string found_key;              // empty when nothing was found
  std::optional<std::string> policy;  // HTML documents only
};

// The path part of a request address: query and fragment cut, origin removed, one trailing
// "/" removed, percent-decoded (invalid UTF-8 becomes U+FFFD). Empty when the address is not
// under the application origin.
std::string request_path(std::string_view uri, std::string_view origin = kAppOrigin);

// The table key a candidate path stands for: one leading "/", "/" (or "\") between parts.
std::string normalise_key(std::string_view candidate);

// The content type for decoded bytes found under `key`.
std::string content_type_for(std::string_view key, std::string_view bytes);

AssetResponse serve_request(const AssetSource& assets, std::string_view uri,
                            std::string_view origin = kAppOrigin);

}  // namespace ov::shell
