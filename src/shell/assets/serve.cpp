#include "shell/assets/serve.h"

#include <array>
#include <cstring>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"

namespace ov::shell {
namespace {

bool starts_with_bytes(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string_view extension_of(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = path.substr(dot + 1);
  // A dot in a folder name is not an extension.
  if (ext.find('/') != std::string_view::npos) return {};
  return ext;
}

// Signatures of common formats; the first match decides.
std::optional<std::string> sniff(std::string_view b) {
  static constexpr unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr unsigned char ico[] = {0x00, 0x00, 0x01, 0x00};
  static constexpr unsigned char ttf[] = {0x00, 0x01, 0x00, 0x00, 0x00};
  static constexpr unsigned char jpg[] = {0xFF, 0xD8, 0xFF};
  auto has = [&](const unsigned char* sig, size_t n) {
    return b.size() >= n && std::memcmp(b.data(), sig, n) == 0;
  };
  if (has(png, sizeof png)) return "image/png";
  if (has(jpg, sizeof jpg)) return "image/jpeg";
  if (starts_with_bytes(b, "GIF87a") || starts_with_bytes(b, "GIF89a")) return "image/gif";
  if (b.size() >= 12 && starts_with_bytes(b, "RIFF") && b.substr(8, 4) == "WEBP")
    return "image/webp";
  if (has(ico, sizeof ico)) return "image/vnd.microsoft.icon";
  if (has(ttf, sizeof ttf) || starts_with_bytes(b, "true")) return "application/font-sfnt";
  if (starts_with_bytes(b, "OTTO")) return "application/font-sfnt";
  if (starts_with_bytes(b, "wOFF")) return "application/font-woff";
  if (starts_with_bytes(b, "wOF2")) return "application/font-woff";
  if (starts_with_bytes(b, "%PDF")) return "application/pdf";
  // Markup is recognised after leading white space, without regard to letter case.
  size_t i = 0;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r')) ++i;
  std::string_view rest = b.substr(i);
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body"}) {
    if (equal_ignoring_ascii_case(rest.substr(0, tag.size()), tag)) return "text/html";
  }
  return std::nullopt;
}

}  // namespace

std::string content_security_policy() {
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
         "connect-src ipc: http://ipc.localhost; font-src 'self'; media-src 'self' blob:; "
         "script-src 'self'";
}

std::string request_path(std::string_view uri, std::string_view origin) {
  size_t cut = uri.find_first_of("?#");
  if (cut != std::string_view::npos) uri = uri.substr(0, cut);
  if (!starts_with_bytes(uri, origin)) return {};
  std::string_view path = uri.substr(origin.size());
  if (!path.empty() && path.front() != '/') return {};  // another host that merely starts alike
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return utf8_lossy(percent_decode(path));
}

std::string normalise_key(std::string_view candidate) {
  std::string key;
  size_t start = 0;
  while (start <= candidate.size()) {
    size_t end = candidate.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = candidate.size();
    if (end > start) {
      key += '/';
      key.append(candidate.substr(start, end - start));
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  std::string_view ext = extension_of(key);
  if (ext == "svg") return "image/svg+xml";
  if (auto sniffed = sniff(bytes); sniffed && *sniffed != "text/plain") return *sniffed;
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "html") return "text/html";
  if (ext == "txt") return "text/plain";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  return "text/html";
}

AssetResponse serve_request(const AssetSource& assets, std::string_view uri,
                            std::string_view origin) {
  std::string path = request_path(uri, origin);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                 "index.html"};
  AssetResponse r;
  for (const auto& candidate : candidates) {
    std::string key = normalise_key(candidate);
    if (auto bytes = assets.get(key)) {
      r.found_key = key;
      r.body = std::move(*bytes);
      break;
    }
  }
  if (r.found_key.empty()) {
    r.status = 500;
    r.content_type = "text/plain";
    r.body = "asset not found: index.html";
    return r;
  }
  // The found document, not the requested path, decides the type: a missing picture that
  // falls back to the entry document is still served as the document it is.
  r.content_type = content_type_for(r.found_key, r.body);
  if (ends_with(r.found_key, ".html")) {
    r.body = utf8_lossy(r.body);
    r.policy = content_security_policy();
  }
  return r;
}

}  // namespace ov::shell
