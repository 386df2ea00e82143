// The clean-up list (cleanup.json): where each quarantined file came from and went to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ov {

struct MovedFile {
  std::string from;
  std::string to;
  bool operator==(const MovedFile&) const = default;
};

// Reads the list; both keys required, unknown keys skipped, only white space may follow.
Result<std::vector<MovedFile>> read_moved_files_json(std::string_view text);

// cleanup.json is written compact, without any white space.
std::string write_moved_files_compact(const std::vector<MovedFile>& files);
std::string write_moved_files_pretty(const std::vector<MovedFile>& files);

}  // namespace ov
