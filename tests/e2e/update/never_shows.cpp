// A launcher build whose page loads and never says it shows its first screen, as a release whose
// page script fails at start would: the player's settings it asks for first never come, so its
// first screen is never drawn with them. Everything else, its words to the updater that waits for
// it included, is the product's.
#include <memory>
#include <string>
#include <vector>

#include "shell/launcher.h"

int main() {
  ov::shell::ShellHooks hooks = ov::shell::make_launcher_hooks();
  auto dispatch = hooks.dispatch;
  auto unanswered = std::make_shared<std::vector<ov::shell::Resolver>>();
  hooks.dispatch = [dispatch, unanswered](const std::string& name, const ov::Json& args,
                                          ov::shell::Resolver resolve) {
    if (name == "get_settings") {
      unanswered->push_back(std::move(resolve));
      return;
    }
    dispatch(name, args, std::move(resolve));
  };
  ov::shell::launcher_main(ov::shell::embedded_assets(), std::move(hooks));
}
