// Steam's key-value text files (loginusers.vdf, libraryfolders.vdf, appmanifest_*.acf).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ov {

// The quoted strings (escapes \\ and \" resolved) and the braces "{" and "}" of the text, in
// order. Everything else outside quotes, unquoted words and comments included, is skipped, so
// a quoted "{" reads like a brace. An unterminated string still gives its token. Never fails.
std::vector<std::string> tokenize_vdf(std::string_view text);

}  // namespace ov
