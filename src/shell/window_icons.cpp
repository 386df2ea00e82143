#include "shell/window_icons.h"

namespace ov::shell {

void set_window_icon(GtkWindow* window, std::string_view png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                         png.size(), nullptr);
  GdkPixbuf* picture = gdk_pixbuf_loader_close(loader, nullptr) && written
                           ? gdk_pixbuf_loader_get_pixbuf(loader)
                           : nullptr;
  if (picture != nullptr) {
    GList* icons = nullptr;
    for (int size : {256, 128, 64, 48, 32, 16}) {
      if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, size, size, GDK_INTERP_HYPER)) {
        icons = g_list_append(icons, scaled);
      }
    }
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }
  g_object_unref(loader);
}

}  // namespace ov::shell
