#include "platform/tool_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/fill_text.h"
#include "core/os_error.h"
#include "core/player_texts.h"
#include "core/process.h"

namespace ov {

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path direct(name);
    if (direct.is_absolute() && access(direct.c_str(), X_OK) == 0) return direct;
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= search_path.size()) {
    auto end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view folder = search_path.substr(start, end - start);
    // Only absolute folders count: a relative PATH entry would depend on the working folder.
    if (!folder.empty() && folder.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

class SystemToolRunner final : public ToolRunner {
 public:
  Result<ToolOutput> run(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds time_limit) override {
    const char* path = std::getenv("PATH");
    auto found = find_program(program, path ? path : kDefaultSearchPath);
    if (!found) return fail(os_error_text(ENOENT));
    auto result = run_capture(*found, args, {}, time_limit);
    if (!result.ok()) return fail(result.error());
    if (result->timed_out) return fail(fill_text(texts::kToolTooSlow, {{"program", program}}));
    return ToolOutput{result->exit_code, std::move(result->out), std::move(result->err)};
  }
};

}  // namespace

std::shared_ptr<ToolRunner> make_system_tool_runner() {
  return std::make_shared<SystemToolRunner>();
}

}  // namespace ov
