#include "platform/user_registry.h"

#include <vector>

#include "core/ascii.h"
#include "core/file_io.h"
#include "core/utf8.h"
#include "platform/known_folders.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

// Just enough of Valve's KeyValues text: quoted or bare tokens, braces, // comments.
class VdfCursor {
 public:
  explicit VdfCursor(std::string_view text) : text_(text) {}

  enum class Kind { Text, Open, Close, End };
  struct Token {
    Kind kind;
    std::string text;
  };

  Token next() {
    skip_space_and_comments();
    if (pos_ >= text_.size()) return {Kind::End, {}};
    char c = text_[pos_];
    if (c == '{') return ++pos_, Token{Kind::Open, {}};
    if (c == '}') return ++pos_, Token{Kind::Close, {}};
    std::string out;
    if (c == '"') {
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) {
          char e = text_[++pos_];
          out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        } else {
          out.push_back(text_[pos_]);
        }
        ++pos_;
      }
      ++pos_;
      return {Kind::Text, out};
    }
    while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != '{' &&
           text_[pos_] != '}' && text_[pos_] != '"') {
      out.push_back(text_[pos_++]);
    }
    return {Kind::Text, out};
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  void skip_space_and_comments() {
    while (pos_ < text_.size()) {
      if (is_space(text_[pos_])) {
        ++pos_;
      } else if (text_.compare(pos_, 2, "//") == 0) {
        auto end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end;
      } else {
        break;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Walks down the nested keys of `path` and answers the text value named `value`.
std::optional<std::string> find_value(std::string_view text, const std::vector<std::string>& path,
                                      std::string_view value) {
  VdfCursor cursor(text);
  std::size_t matched = 0;  // how many leading keys of path the current block matches
  int depth = 0;            // nesting of the current block
  for (;;) {
    auto key = cursor.next();
    if (key.kind == VdfCursor::Kind::End) return std::nullopt;
    if (key.kind == VdfCursor::Kind::Close) {
      if (depth == 0) return std::nullopt;
      if (static_cast<std::size_t>(depth) == matched) --matched;
      --depth;
      continue;
    }
    if (key.kind == VdfCursor::Kind::Open) return std::nullopt;
    auto item = cursor.next();
    if (item.kind == VdfCursor::Kind::Open) {
      bool on_path = static_cast<std::size_t>(depth) == matched && matched < path.size() &&
                     equal_ignoring_ascii_case(key.text, path[matched]);
      ++depth;
      if (on_path) ++matched;
      continue;
    }
    if (item.kind != VdfCursor::Kind::Text) return std::nullopt;
    if (matched == path.size() && static_cast<std::size_t>(depth) == matched &&
        equal_ignoring_ascii_case(key.text, value)) {
      return utf8_lossy(item.text);
    }
  }
}

class VdfUserRegistry final : public UserRegistry {
 public:
  explicit VdfUserRegistry(fs::path file) : file_(std::move(file)) {}

  std::optional<std::string> read_string(std::string_view key_path,
                                         std::string_view value_name) override {
    auto text = read_whole_file(file_);
    if (!text) return std::nullopt;
    std::vector<std::string> path = {"Registry", "HKCU"};
    std::string part;
    for (char c : key_path) {
      if (c == '\\') {
        if (!part.empty()) path.push_back(part);
        part.clear();
      } else {
        part.push_back(c);
      }
    }
    if (!part.empty()) path.push_back(part);
    return find_value(*text, path, value_name);
  }

 private:
  fs::path file_;
};

}  // namespace

std::shared_ptr<UserRegistry> make_vdf_user_registry(fs::path registry_file) {
  return std::make_shared<VdfUserRegistry>(std::move(registry_file));
}

std::shared_ptr<UserRegistry> make_steam_user_registry() {
  auto home = home_folder();
  return make_vdf_user_registry(home ? *home / ".steam" / "registry.vdf" : fs::path());
}

}  // namespace ov
