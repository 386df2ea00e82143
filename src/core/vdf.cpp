#include "core/vdf.h"

namespace ov {

// Byte-wise walk: the characters that matter are all ASCII, and no byte of a multi-byte UTF-8
// sequence is ASCII, so this equals a walk over whole characters.
std::vector<std::string> tokenize_vdf(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '{' || c == '}') {
      tokens.emplace_back(1, c);
      ++i;
      continue;
    }
    if (c != '"') {
      ++i;
      continue;
    }
    ++i;
    std::string token;
    while (i < n) {
      char d = text[i];
      if (d == '"') {
        ++i;
        break;
      }
      if (d == '\\') {
        if (i + 1 >= n) {
          token.push_back('\\');
          ++i;
          break;
        }
        char e = text[i + 1];
        if (e != '\\' && e != '"') token.push_back('\\');
        token.push_back(e);
        i += 2;
        continue;
      }
      token.push_back(d);
      ++i;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

}  // namespace ov
