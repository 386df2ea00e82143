// Text file helpers for the core tests; the temporary folder is the shared one.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fakes/platform/temp_files.h"

namespace ov::testing {

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace ov::testing
