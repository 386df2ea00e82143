#include "core/vdf.h"

namespace ov {

// Byte-wise walk: the characters that matter are all ASCII, and no byte of a multi-byte UTF-8
// sequence is ASCII, so this equals a walk over whole characters.
bool VdfTokens::next(std::string& token) {
  const size_t n = text_.size();
  size_t i = pos_;
  while (i < n && text_[i] != '"' && text_[i] != '{' && text_[i] != '}') ++i;
  if (i >= n) {
    pos_ = n;
    return false;
  }
  token.clear();
  if (text_[i] != '"') {
    token.push_back(text_[i]);
    pos_ = i + 1;
    return true;
  }
  ++i;
  while (i < n) {
    const char d = text_[i];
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
      const char e = text_[i + 1];
      if (e != '\\' && e != '"') token.push_back('\\');
      token.push_back(e);
      i += 2;
      continue;
    }
    token.push_back(d);
    ++i;
  }
  pos_ = i;
  return true;
}

}  // namespace ov
