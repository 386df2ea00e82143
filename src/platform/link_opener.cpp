#include "platform/link_opener.h"

#include "core/utf8.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

// Longest first line a failure shows, in code points.
constexpr std::size_t kLineLimit = 120;

class XdgLinkOpener final : public LinkOpener {
 public:
  explicit XdgLinkOpener(std::shared_ptr<ToolRunner> runner) : runner_(std::move(runner)) {}

  Status open(const std::string& address, std::string& details) override {
    details.clear();
    // xdg-open returns once the handler has taken the address; a desktop that hangs must not
    // hold the window for ever.
    auto result = runner_->run("xdg-open", {address}, 30s);
    if (!result.ok()) return fail(result.error());
    if (result->exit_code != 0) {
      std::string message = utf8_lossy(result->err);
      details = trim_unicode(message);
      return fail(link_failure_line("xdg-open", result->exit_code, message));
    }
    return {};
  }

 private:
  std::shared_ptr<ToolRunner> runner_;
};

}  // namespace

std::string link_failure_line(std::string_view tool, int exit_code, std::string_view message) {
  std::string line;
  for (std::size_t start = 0; start < message.size();) {
    std::size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    line = trim_unicode(message.substr(start, end - start));
    if (!line.empty()) break;
    start = end + 1;
  }
  if (line.empty()) {
    return std::string(tool) + " failed with exit code " + std::to_string(exit_code);
  }
  // Cut between code points, never inside one.
  std::size_t points = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (++points > kLineLimit) {
      line.resize(i);
      line = trim_unicode(line) + "…";
      break;
    }
  }
  return line;
}

std::shared_ptr<LinkOpener> make_xdg_link_opener(std::shared_ptr<ToolRunner> runner) {
  return std::make_shared<XdgLinkOpener>(std::move(runner));
}

}  // namespace ov
