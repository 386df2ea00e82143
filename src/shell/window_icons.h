// The launcher's icon on a window of its own: the page's window and a refusal's small window.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace ov::shell {

// Gives `window` the usual icon sizes scaled from the PNG picture `png`: X refuses one icon
// property as large as the whole picture. A picture that cannot be read leaves the window without
// an icon; nothing is reported.
void set_window_icon(GtkWindow* window, std::string_view png);

}  // namespace ov::shell
