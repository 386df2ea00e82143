#include "platform/link_opener.h"

#include "core/utf8.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

class XdgLinkOpener final : public LinkOpener {
 public:
  explicit XdgLinkOpener(std::shared_ptr<ToolRunner> runner) : runner_(std::move(runner)) {}

  Status open(const std::string& address) override {
    // xdg-open returns once the handler has taken the address; a desktop that hangs must not
    // hold the window for ever.
    auto result = runner_->run("xdg-open", {address}, 30s);
    if (!result.ok()) return fail(result.error());
    if (result->exit_code != 0) {
      std::string text = trim_unicode(utf8_lossy(result->err));
      if (text.empty()) {
        text = "xdg-open failed with exit code " + std::to_string(result->exit_code);
      }
      return fail(text);
    }
    return {};
  }

 private:
  std::shared_ptr<ToolRunner> runner_;
};

}  // namespace

std::shared_ptr<LinkOpener> make_xdg_link_opener(std::shared_ptr<ToolRunner> runner) {
  return std::make_shared<XdgLinkOpener>(std::move(runner));
}

}  // namespace ov
