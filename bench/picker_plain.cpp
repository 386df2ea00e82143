// The baseline of the picker benchmark: GTK's folder picker in a program of its own, shown the
// way a plain GTK program shows it (from main) or the way the launcher does (`idle`: from an idle
// callback that a worker thread posts and waits for, under a running main loop).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

namespace {

void show_picker() {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Ombrevale — Game folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  std::printf("response %d\n", gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)));
  g_object_unref(dialog);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2 || std::strcmp(argv[1], "idle") != 0) {
    show_picker();
    return 0;
  }
  gtk_widget_show(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The job waits for the dialog as a launcher job does; the program lives on after it, so that
  // what the dialog leaves behind can be measured.
  std::thread([] {
    std::promise<void> done;
    auto shown = done.get_future();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          show_picker();
          static_cast<std::promise<void>*>(p)->set_value();
          return G_SOURCE_REMOVE;
        },
        &done, nullptr);
    shown.wait();
  }).detach();
  gtk_main();
  return 0;
}
