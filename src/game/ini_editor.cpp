#include "game/ini_editor.h"

#include "core/ascii.h"
#include "core/utf8.h"

namespace ov {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

bool is_header(std::string_view line, std::string& trimmed) {
  trimmed = trim_unicode(line);
  return !trimmed.empty() && trimmed.front() == '[';
}

bool matches_pair(std::string_view line, const IniPairs& pairs) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string key = trim_unicode(line.substr(0, eq));
  for (const auto& [k, v] : pairs)
    if (equal_ignoring_ascii_case(key, k)) return true;
  return false;
}

}  // namespace

void append_ini_pairs(const IniPairs& pairs, std::string& out) {
  for (const auto& [key, value] : pairs) {
    out.append(key);
    out.push_back('=');
    out.append(value);
    out.push_back('\n');
  }
}

std::string set_ini_values(std::string_view text, std::string_view section, const IniPairs& pairs) {
  const std::string target = std::string("[").append(section).append("]");
  const auto lines = split_lines(text);
  std::string trimmed;

  // The kept lines of every later copy of the section, which join the first copy.
  std::string later_lines;
  {
    int seen_headers = 0;
    bool inside = false;
    for (auto line : lines) {
      if (is_header(line, trimmed)) {
        inside = equal_ignoring_ascii_case(trimmed, target);
        if (inside) ++seen_headers;
        continue;
      }
      if (inside && seen_headers > 1 && !matches_pair(line, pairs)) {
        later_lines.append(line);
        later_lines.push_back('\n');
      }
    }
  }

  std::string out;
  bool inside = false;
  bool seen = false;
  bool in_later_copy = false;
  auto close_section = [&] {
    out.append(later_lines);
    append_ini_pairs(pairs, out);
  };
  for (auto line : lines) {
    if (is_header(line, trimmed)) {
      if (inside) close_section();
      inside = false;
      in_later_copy = false;
      if (equal_ignoring_ascii_case(trimmed, target)) {
        if (seen) {
          in_later_copy = true;  // its header and lines are dropped here
          continue;
        }
        inside = true;
        seen = true;
      }
      out.append(line);
      out.push_back('\n');
      continue;
    }
    if (in_later_copy) continue;
    if (inside && matches_pair(line, pairs)) continue;
    out.append(line);
    out.push_back('\n');
  }
  if (inside) close_section();
  if (!seen) {
    out.push_back('\n');
    out.append(target);
    out.push_back('\n');
    append_ini_pairs(pairs, out);
  }
  return out;
}

}  // namespace ov
