// How a web view draws its page on this machine: composited by WebKit (its default) where a GPU
// can draw, without compositing where none can, and without WebKit's DMA-BUF renderer where
// NVIDIA's own driver is loaded (there that renderer leaves the window blank or black). The
// window benchmarks apply the same rule to their bare windows, so a baseline is drawn as the
// launcher draws.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ov::shell {

// The variable WebKitGTK reads for its DMA-BUF renderer: any value but "0" turns it off. WebKit
// 2.44 and later has no other way to composite a page, so with it off the page is drawn without
// compositing, by the processor.
inline constexpr char kDmabufRendererVariable[] = "WEBKIT_DISABLE_DMABUF_RENDERER";

// What the kernel shows of the machine's graphics, read from its files under `root` ("/" but in
// tests).
struct GraphicsSeen {
  // NVIDIA's own kernel driver is loaded (/proc/driver/nvidia, /sys/module/nvidia).
  bool nvidia_driver = false;
  // A device the web process can draw with: a DRM render node, or NVIDIA's driver.
  bool gpu = false;
};
GraphicsSeen read_graphics(const std::filesystem::path& root = "/");

// How the window draws for the rest of the run, decided once before WebKit starts.
struct DrawingStart {
  bool nvidia_driver = false;
  // The launcher turned the DMA-BUF renderer off itself.
  bool renderer_turned_off = false;
  // The player's own value of kDmabufRendererVariable, kept as it is (empty: none set).
  std::optional<std::string> players_value;
  // No GPU to draw with: WebKit is asked not to composite.
  bool without_gpu = false;
};

// The rule, on what was seen and the player's own value of the variable (null: not set).
DrawingStart choose_drawing(const GraphicsSeen& seen, bool software_forced,
                            const char* players_value);

// The line the launcher's log gets for the choice; empty when there is nothing to say (no
// NVIDIA driver).
std::string drawing_log_line(const DrawingStart& start);

// Reads the machine and the environment, decides, and sets kDmabufRendererVariable where the
// rule turns the renderer off, for WebKit's processes only: the programs the launcher starts do
// not get it (a player's own value passes on). Called once, before WebKit starts and before any
// other thread runs (it changes the environment).
DrawingStart prepare_drawing();

// True where the web process has no GPU to draw with.
bool gpu_unavailable();

// Sets the hardware-acceleration policy of `settings`: never where no GPU is found, else
// WebKit's default.
void apply_drawing_policy(WebKitSettings* settings);

// Draws every later load of `settings`' view without hardware acceleration, as where no GPU is
// found; true when that changed anything.
bool draw_without_gpu(WebKitSettings* settings);

}  // namespace ov::shell
