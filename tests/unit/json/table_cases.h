// Rows of the reader's expected-result tables: kind, input as a JSON string literal,
// OK / ERR / BADINPUT, and the expected value or error text.
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ov::test {

struct TableRow {
  int line = 0;
  std::string kind;
  std::string input;
  std::string outcome;
  std::string expected;
};

inline std::vector<TableRow> load_table(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::pair<int, std::string>> lines;
  std::string line;
  int number = 0;
  auto tabs = [](const std::string& s) { return std::count(s.begin(), s.end(), '\t'); };
  while (std::getline(in, line)) {
    ++number;
    // An expected value may hold a raw line separator that was turned into a line feed; the
    // rest of such a row is a line without tabs.
    if (!lines.empty() && tabs(line) < 3 && (line.empty() || line[0] != '#')) {
      lines.back().second += "\n" + line;
      continue;
    }
    lines.emplace_back(number, line);
  }
  std::vector<TableRow> rows;
  for (auto& [at, text] : lines) {
    line = text;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      const std::size_t tab = line.find('\t', start);
      cols.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    cols.push_back(line.substr(start));
    TableRow row;
    row.line = at;
    row.kind = cols[0];
    row.input = nlohmann::json::parse(cols[1]).get<std::string>();
    row.outcome = cols[2];
    row.expected = cols[3];
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace ov::test
