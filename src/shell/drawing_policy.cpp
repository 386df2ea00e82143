#include "shell/drawing_policy.h"

#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace ov::shell {
namespace {

bool env_says(const char* name, std::initializer_list<std::string_view> values) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  for (std::string_view value : values) {
    if (value == v) return true;
  }
  return false;
}

}  // namespace

// Without a GPU, Mesa's software OpenGL would composite every frame of the page on the
// processor: seconds more before the first paint, hundreds of MB more memory and several cores
// busy while anything moves. Then the page is drawn without compositing, repainting only what
// changed. A GPU the web process can draw with shows as a DRM render node (or the NVIDIA
// driver's device); with one, WebKit's default stays.
bool gpu_unavailable() {
  if (env_says("LIBGL_ALWAYS_SOFTWARE", {"1", "true"}) ||
      env_says("GALLIUM_DRIVER", {"llvmpipe", "softpipe"})) {
    return true;
  }
  if (access("/dev/nvidiactl", F_OK) == 0) return false;
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  if (dri == nullptr) return true;
  bool render_node = false;
  while (const char* name = g_dir_read_name(dri)) {
    if (g_str_has_prefix(name, "renderD")) render_node = true;
  }
  g_dir_close(dri);
  return !render_node;
}

void apply_drawing_policy(WebKitSettings* settings) {
  if (gpu_unavailable()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace ov::shell
