#include "shell/drawing_policy.h"

#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "core/spawn.h"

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

bool software_forced() {
  return env_says("LIBGL_ALWAYS_SOFTWARE", {"1", "true"}) ||
         env_says("GALLIUM_DRIVER", {"llvmpipe", "softpipe"});
}

bool stands(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

bool render_node_under(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// A value on one line of the log, printable and short.
std::string log_value(std::string_view value) {
  std::string out;
  for (char c : value.substr(0, 40)) {
    out += static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) >= 0x7f ? '?' : c;
  }
  return out;
}

}  // namespace

// NVIDIA's driver, its open kernel modules included, shows itself in /proc/driver/nvidia and as
// the module nvidia; nouveau shows neither. A GPU the web process can draw with shows as a DRM
// render node, or as NVIDIA's driver (its device /dev/nvidiactl), which may have no render node.
GraphicsSeen read_graphics(const std::filesystem::path& root) {
  GraphicsSeen seen;
  seen.nvidia_driver = stands(root / "proc/driver/nvidia") || stands(root / "sys/module/nvidia");
  seen.gpu =
      seen.nvidia_driver || stands(root / "dev/nvidiactl") || render_node_under(root / "dev/dri");
  return seen;
}

// WebKit's DMA-BUF renderer, its default since 2.42, draws nothing on many systems with NVIDIA's
// driver (the window stays blank or black, on X11 and Wayland, where Wayland also ends the
// launcher with a protocol error). With it off, WebKit 2.44 and later draws without compositing,
// by the processor, and uses neither GBM nor EGL of that driver: nothing else needs to be set.
// A player who set the variable keeps their value, "0" (the renderer on) included.
DrawingStart choose_drawing(const GraphicsSeen& seen, bool forced_software,
                            const char* players_value) {
  DrawingStart start;
  start.nvidia_driver = seen.nvidia_driver;
  if (players_value != nullptr) start.players_value = players_value;
  start.renderer_turned_off = seen.nvidia_driver && players_value == nullptr;
  start.without_gpu = forced_software || !seen.gpu;
  return start;
}

std::string drawing_log_line(const DrawingStart& start) {
  if (!start.nvidia_driver) return {};
  if (start.players_value) {
    return "window.drawing nvidia_driver players_own " + std::string(kDmabufRendererVariable) +
           "=" + log_value(*start.players_value);
  }
  return "window.drawing nvidia_driver " + std::string(kDmabufRendererVariable) + "=1";
}

DrawingStart prepare_drawing() {
  DrawingStart start =
      choose_drawing(read_graphics(), software_forced(), std::getenv(kDmabufRendererVariable));
  // Set before WebKit starts: its processes read it at their start. It is the window's alone:
  // a browser, Steam or the game the launcher starts draws as it would anywhere else.
  if (start.renderer_turned_off) {
    ::setenv(kDmabufRendererVariable, "1", 1);
    keep_from_child_programs(kDmabufRendererVariable);
  }
  return start;
}

// Without a GPU, Mesa's software OpenGL would composite every frame of the page on the
// processor: seconds more before the first paint, hundreds of MB more memory and several cores
// busy while anything moves. Then the page is drawn without compositing, repainting only what
// changed. With a GPU, WebKit's default stays.
bool gpu_unavailable() {
  return choose_drawing(read_graphics(), software_forced(), nullptr).without_gpu;
}

void apply_drawing_policy(WebKitSettings* settings) {
  if (gpu_unavailable()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

bool draw_without_gpu(WebKitSettings* settings) {
  if (webkit_settings_get_hardware_acceleration_policy(settings) ==
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
    return false;
  }
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return true;
}

}  // namespace ov::shell
