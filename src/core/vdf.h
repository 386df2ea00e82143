// Steam's key-value text files (loginusers.vdf, libraryfolders.vdf, appmanifest_*.acf).
#pragma once

#include <string>
#include <string_view>

namespace ov {

// The tokens of a VDF text, read one at a time as the caller asks for them: the quoted strings
// (escapes \\ and \" resolved) and the braces "{" and "}", in order. Everything else outside
// quotes, unquoted words and comments included, is skipped, so a quoted "{" reads like a brace.
// An unterminated string still gives its token. Never fails. Nothing is kept but the position,
// so a walk costs no more memory than its longest token, whatever the text holds (a file of
// millions of braces or empty strings included). The text must outlive the reader.
class VdfTokens {
 public:
  explicit VdfTokens(std::string_view text) : text_(text) {}

  // Puts the next token into `token` (reusing its storage) and answers true; false at the end
  // of the text, `token` then untouched.
  bool next(std::string& token);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

inline VdfTokens tokenize_vdf(std::string_view text) {
  return VdfTokens(text);
}

}  // namespace ov
