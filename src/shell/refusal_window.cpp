#include "shell/refusal_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "shell/refusal_lines.h"
#include "shell/window_icons.h"

namespace ov::shell {
namespace {

// One part of a refusal's text as a selectable label: sentences wrap between words, their paths
// whole; a command keeps to one line of its own, in a fixed-width face, set in from the left.
GtkWidget* refusal_label(const RefusalPart& part, const std::vector<std::string>& paths) {
  GtkWidget* label = gtk_label_new(part.text.c_str());
  PangoAttrList* attributes = pango_attr_list_new();
  if (part.command) {
    mark_command(part.text, attributes);
    gtk_widget_set_margin_start(label, 24);
  } else {
    keep_spans_whole(part.text, paths, attributes);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 64);
  }
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

// The room a refusal's text may take: the screen's work area, less what the window's frame, its
// margins and its button take.
GdkRectangle refusal_room() {
  GdkRectangle area{0, 0, 1024, 768};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return GdkRectangle{area.x, area.y, std::max(area.width - 96, 240),
                      std::max(area.height - 200, 120)};
}

// Sizes the scrolled window that holds a refusal's text (`content`, shown) to the text, as far as
// the screen has room: beyond it the text scrolls, a command staying on its line.
void fit_refusal_text(GtkScrolledWindow* scrolled, GtkWidget* content) {
  const GdkRectangle room = refusal_room();
  int min_width = 0, width = 0;
  gtk_widget_get_preferred_width(content, &min_width, &width);
  width = std::min(width, room.width);
  int min_height = 0, height = 0;
  gtk_widget_get_preferred_height_for_width(content, std::max(width, min_width), &min_height,
                                            &height);
  int bar_height = 0, bar_width = 0;
  gtk_widget_get_preferred_height(gtk_scrolled_window_get_hscrollbar(scrolled), nullptr,
                                  &bar_height);
  gtk_widget_get_preferred_width(gtk_scrolled_window_get_vscrollbar(scrolled), nullptr, &bar_width);
  if (min_width > width) height += bar_height;
  if (height > room.height) {
    height = room.height;
    width = std::min(width + bar_width, room.width);
  }
  gtk_widget_set_size_request(GTK_WIDGET(scrolled), width, height);
}

}  // namespace

void show_refusal(const StartRefusal& refusal, const std::string& title,
                  std::string_view window_icon) {
  if (gdk_display_get_default() == nullptr) return;
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, refusal.button.c_str(),
                                  GTK_RESPONSE_CLOSE, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  set_window_icon(GTK_WINDOW(dialog), window_icon);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  for (const RefusalPart& part : refusal_parts(refusal.text, refusal.commands))
    gtk_box_pack_start(GTK_BOX(content), refusal_label(part, refusal.paths), FALSE, FALSE, 0);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_margin_start(scrolled, 18);
  gtk_widget_set_margin_end(scrolled, 18);
  gtk_widget_set_margin_top(scrolled, 18);
  gtk_widget_set_margin_bottom(scrolled, 12);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  // Bars in view wherever the text scrolls, not only under the pointer.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled), FALSE);
  gtk_container_add(GTK_CONTAINER(scrolled), content);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(gtk_bin_get_child(GTK_BIN(scrolled))), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scrolled);
  gtk_widget_show_all(content);
  fit_refusal_text(GTK_SCROLLED_WINDOW(scrolled), content);
  gtk_widget_show_all(dialog);
  // The button has the focus, not the text: nothing shows selected at first.
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE));
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace ov::shell
