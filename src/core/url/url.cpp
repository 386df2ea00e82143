#include "core/url/url.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "core/url/host.h"

namespace ov {
namespace {

using url_detail::append_percent_encoded;

Error error(std::string_view text) {
  return fail(std::string(text));
}

constexpr int kEof = -1;

enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
char ascii_lower(int c) {
  return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
}

// The percent-encode sets, each a superset of the one before it.
bool in_c0_control_set(unsigned char c) {
  return c < 0x20 || c > 0x7e;
}
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) {
  return in_query_set(c) || c == '\'';
}
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

template <class InSet>
void append_encoded(std::string& out, unsigned char c, InSet in_set) {
  if (in_set(c))
    append_percent_encoded(out, c);
  else
    out += static_cast<char>(c);
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string preprocess(std::string_view input) {
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
  return url_detail::to_well_formed_utf8(out);
}

class Parser {
 public:
  explicit Parser(std::string input)
      : s_(std::move(input)), n_(static_cast<ptrdiff_t>(s_.size())) {}

  Result<Url> run();

 private:
  int at(ptrdiff_t i) const {
    return (i >= 0 && i < n_) ? static_cast<unsigned char>(s_[static_cast<size_t>(i)]) : kEof;
  }
  bool remaining_starts_with(char c) const { return at(p_ + 1) == c; }
  bool special() const { return special_; }

  void shorten_path() {
    if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0]))
      return;
    if (!path_.empty()) path_.pop_back();
  }

  std::string s_;
  ptrdiff_t n_;
  ptrdiff_t p_ = 0;
  Url url_;
  bool special_ = false;
  std::vector<std::string> path_;
};

Result<Url> Parser::run() {
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  for (;;) {
    const int c = at(p_);
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(c);
          state = State::kScheme;
        } else {
          return error(url_error::kRelativeWithoutBase);
        }
        break;

      case State::kScheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          url_.scheme = std::move(buffer);
          buffer.clear();
          special_ = is_special_scheme(url_.scheme);
          if (url_.scheme == "file") {
            state = State::kFile;
          } else if (special_) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::kPathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          return error(url_error::kRelativeWithoutBase);
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::kSpecialAuthorityIgnoreSlashes;
          --p_;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p_;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p_;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // Everything up to the last '@' of the authority is user info; earlier ones are data.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url_.password : url_.username, b, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return error(url_error::kEmptyHost);
          p_ -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return error(url_error::kEmptyHost);
          auto host = url_detail::parse_host(buffer, special());
          if (!host.ok()) return std::move(host).take_error();
          url_.host = std::move(host.value());
          url_.has_host = true;
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p_;
          if (special() && buffer.empty()) return error(url_error::kEmptyHost);
          auto host = url_detail::parse_host(buffer, special());
          if (!host.ok()) return std::move(host).take_error();
          url_.host = std::move(host.value());
          url_.has_host = true;
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > std::numeric_limits<uint16_t>::max())
                return error(url_error::kInvalidPort);
            }
            if (default_port(url_.scheme) != port) url_.port = static_cast<uint16_t>(port);
            buffer.clear();
          }
          state = State::kPathStart;
          --p_;
        } else {
          return error(url_error::kInvalidPort);
        }
        break;

      case State::kFile:
        url_.scheme = "file";
        url_.host.clear();
        url_.has_host = true;
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else {
          state = State::kPath;
          --p_;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          state = State::kPath;
          --p_;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x" names a drive, not a host; the letter starts the path instead.
            state = State::kPath;
          } else if (buffer.empty()) {
            url_.host.clear();
            state = State::kPathStart;
          } else {
            auto host = url_detail::parse_host(buffer, true);
            if (!host.ok()) return std::move(host).take_error();
            url_.host = host.value() == "localhost" ? std::string() : std::move(host.value());
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.has_query = true;
          state = State::kQuery;
        } else if (c == '#') {
          url_.has_fragment = true;
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p_;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path();
            if (!slash) path_.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash) {
            path_.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.has_query = true;
            state = State::kQuery;
          }
          if (c == '#') {
            url_.has_fragment = true;
            state = State::kFragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), in_path_set);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url_.has_query = true;
          state = State::kQuery;
        } else if (c == '#') {
          url_.has_fragment = true;
          state = State::kFragment;
        } else if (c != kEof) {
          append_encoded(url_.path, static_cast<unsigned char>(c), in_c0_control_set);
        }
        break;

      case State::kQuery:
        if (c == '#' || c == kEof) {
          for (unsigned char b : buffer)
            append_encoded(url_.query, b, special() ? in_special_query_set : in_query_set);
          buffer.clear();
          if (c == '#') {
            url_.has_fragment = true;
            state = State::kFragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kFragment:
        if (c != kEof)
          append_encoded(url_.fragment, static_cast<unsigned char>(c), in_fragment_set);
        break;
    }
    if (p_ >= n_) break;
    ++p_;
  }

  if (!url_.opaque_path) {
    for (const auto& segment : path_) {
      url_.path += '/';
      url_.path += segment;
    }
  }
  return std::move(url_);
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (has_host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host;
    if (port) out.append(":").append(std::to_string(*port));
  } else if (!opaque_path && path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // Without this "/." the path's leading "//" would read back as an authority.
    out += "/.";
  }
  out += path;
  if (has_query) out += "?" + query;
  if (has_fragment) out += "#" + fragment;
  return out;
}

Result<Url> parse_url(std::string_view input) {
  if (input.size() > std::numeric_limits<uint32_t>::max()) return error(url_error::kOverflow);
  return Parser(preprocess(input)).run();
}

}  // namespace ov
