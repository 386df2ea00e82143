// The launcher's shell and core with a probe page: the page reports what it saw on standard
// output, and a few extra commands let it ask for an event and wait for the test's signal to
// close the window. Test build only.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "shell/launcher.h"

namespace {

ov::shell::Resolver* g_close_waiter = nullptr;
bool g_close_requested = false;

void release_close_waiter() {
  if (g_close_requested && g_close_waiter != nullptr) {
    (*g_close_waiter)(ov::Json("close"));
    delete g_close_waiter;
    g_close_waiter = nullptr;
  }
}

}  // namespace

int main() {
  // SIGHUP from the test: the page may now close the window through its own title-bar action.
  g_unix_signal_add(
      SIGHUP,
      +[](gpointer) -> gboolean {
        g_close_requested = true;
        release_close_waiter();
        return G_SOURCE_REMOVE;
      },
      nullptr);

  ov::shell::ShellHooks hooks = ov::shell::make_launcher_hooks();
  auto services = std::make_shared<ov::shell::ShellServices>();
  auto real_setup = hooks.setup;
  hooks.setup = [real_setup, services](const ov::shell::ShellServices& s,
                                       auto set_title) -> std::optional<ov::shell::SetupRefusal> {
    *services = s;
    // A refusal found only in the setup step, once the window and its web view exist.
    if (const char* refusal = std::getenv("OV_PROBE_SETUP_REFUSAL"); refusal != nullptr)
      return ov::shell::SetupRefusal{refusal, refusal, "Close"};
    return real_setup(s, set_title);
  };
  auto real_dispatch = hooks.dispatch;
  hooks.dispatch = [real_dispatch, services](const std::string& name, const ov::Json& args,
                                             ov::shell::Resolver resolve) {
    if (name == "probe_wait_close") {
      g_close_waiter = new ov::shell::Resolver(std::move(resolve));
      release_close_waiter();
      return;
    }
    if (name == "probe_mode") {
      const char* mode = std::getenv("OV_PROBE_MODE");
      resolve(ov::Json(mode != nullptr ? mode : ""));
      return;
    }
    if (name == "probe_emit") {
      services->emit("probe-event", ov::Json{{"n", 1}, {"text", "\"quoted\" </script>"}});
      resolve(ov::Json("emitted"));
      return;
    }
    real_dispatch(name, args, std::move(resolve));
  };
  hooks.probe = [](const std::string&, const std::string& text) {
    std::printf("probe: %s\n", text.c_str());
    std::fflush(stdout);
  };
  ov::shell::launcher_main(ov::shell::embedded_assets(), std::move(hooks));
}
