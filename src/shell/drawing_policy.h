// How a web view draws its page on this machine: composited by WebKit (its default) where a GPU
// can draw, without compositing where none can. The window benchmarks apply the same rule to
// their bare windows, so a baseline is drawn as the launcher draws.
#pragma once

#include <webkit2/webkit2.h>

namespace ov::shell {

// True where the web process has no GPU to draw with.
bool gpu_unavailable();

// Sets the hardware-acceleration policy of `settings` by the rule above.
void apply_drawing_policy(WebKitSettings* settings);

}  // namespace ov::shell
