// Runs a system tool (xdg-open, lspci, …) with an argument list and a time
// limit, its output captured. Never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ov {

struct ToolOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // `program` is a bare name looked up on PATH, or an absolute path. Fails with the start
  // failure's text, or with "<program> did not finish in time" once the limit has passed (the
  // tool is then killed).
  virtual Result<ToolOutput> run(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds time_limit) = 0;
};

std::shared_ptr<ToolRunner> make_system_tool_runner();

// Where programs are looked for when the environment names no PATH.
inline constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// The first executable file named `name` in the folders of `search_path` (a PATH value);
// nullopt when there is none.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path);

}  // namespace ov
