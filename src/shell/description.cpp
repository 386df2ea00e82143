#include "shell/description.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/fill_text.h"
#include "core/launcher_version.h"
#include "core/os_error.h"
#include "core/player_texts.h"
#include "shell/assets/serve.h"
#include "update/version.h"

// The window's icon, linked in from window_icon.S.
extern "C" const char ov_window_icon_begin[];
extern "C" const char ov_window_icon_end[];

namespace ov::shell {
namespace {

std::vector<std::string> make_operation_table() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
      {"app",
       {"name", "version", "identifier", "shell_version", "bundle_type",
        "supports_multiple_windows", "register_listener", "remove_listener"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"new",
        "create_default",
        "get",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "is_checked",
        "set_checked",
        "set_icon",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_window_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_windows_menu_for_nsapp",
        "popup"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "basename", "dirname", "extname",
        "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_title",
        "set_tooltip", "set_visible", "set_temp_dir_path"}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window",
       {"title",
        "theme",
        "scale_factor",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "current_monitor",
        "primary_monitor",
        "available_monitors",
        "monitor_from_point",
        "cursor_position",
        "get_all_windows",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "is_enabled",
        "is_always_on_top",
        "activity_name",
        "scene_identifier",
        "internal_toggle_maximize",
        "close",
        "minimize",
        "start_dragging",
        "toggle_maximize",
        "shown"}},
  };
  std::vector<std::string> ops;
  for (const auto& [group, names] : groups)
    for (const auto& n : names) ops.push_back(group + ":" + n);
  std::sort(ops.begin(), ops.end());
  return ops;
}

void* build_thread_main(void* out) {
  try {
    *static_cast<AppDescription*>(out) = build_description();
  } catch (...) {
    std::fwrite(texts::kStartupNoDescription.data(), 1, texts::kStartupNoDescription.size(),
                stderr);
    std::fputc('\n', stderr);
    std::_Exit(101);
  }
  return nullptr;
}

}  // namespace

const std::vector<std::string>& granted_operation_table() {
  static const std::vector<std::string> table = make_operation_table();
  return table;
}

bool is_operation_allowed(const AppDescription& d, std::string_view label,
                          std::string_view operation) {
  if (label != "main") return false;
  return std::binary_search(d.granted_operations.begin(), d.granted_operations.end(), operation);
}

AppDescription build_description() {
  AppDescription d;
  d.version = std::string(launcher_version());
  if (auto numbers = parse_version_triple(d.version)) {
    d.version_major = static_cast<int>(numbers->major);
    d.version_minor = static_cast<int>(numbers->minor);
    d.version_patch = static_cast<int>(numbers->patch);
  }
  d.policy = content_security_policy();
  d.granted_operations = granted_operation_table();
  d.default_window_icon = std::string_view(
      ov_window_icon_begin, static_cast<std::size_t>(ov_window_icon_end - ov_window_icon_begin));
  return d;
}

Result<AppDescription> build_description_on_large_stack() {
  AppDescription d;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_thread_main, &d);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return fail(fill_text(texts::kStartupNoBuildThread, {{"reason", os_error_text(rc)}}));
  pthread_join(thread, nullptr);
  return d;
}

}  // namespace ov::shell
