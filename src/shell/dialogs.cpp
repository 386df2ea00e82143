#include "shell/dialogs.h"

#include <gtk/gtk.h>

#include <string>

namespace ov::shell {
namespace {

class NativeDialogs : public FileDialogs {
 public:
  explicit NativeDialogs(ShellServices services) : services_(std::move(services)) {}

  std::optional<std::filesystem::path> save_file(std::string_view suggested_name) override {
    std::string name(suggested_name);
    return run(GTK_FILE_CHOOSER_ACTION_SAVE, "", [name](GtkFileChooser* chooser) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, name.c_str());
    });
  }

  std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                   const std::filesystem::path& start) override {
    return run(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::string(title),
               [start](GtkFileChooser* chooser) {
                 // Without a folder GTK opens on its "Recent" view.
                 if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
               });
  }

  std::optional<std::filesystem::path> open_file(std::string_view filter_name,
                                                 std::string_view extension) override {
    std::string name(filter_name), pattern = "*." + std::string(extension);
    return run(GTK_FILE_CHOOSER_ACTION_OPEN, "", [name, pattern](GtkFileChooser* chooser) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, name.c_str());
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    });
  }

 private:
  template <class Configure>
  std::optional<std::filesystem::path> run(GtkFileChooserAction action, std::string title,
                                           Configure configure) {
    std::optional<std::filesystem::path> chosen;
    // The calling job holds no lock of the shared state while it waits here.
    services_.run_on_main_and_wait([&] {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          title.empty() ? nullptr : title.c_str(), nullptr, action, nullptr, nullptr);
      configure(GTK_FILE_CHOOSER(dialog));
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (file != nullptr) {
          chosen = std::filesystem::path(file);
          g_free(file);
        }
      }
      g_object_unref(dialog);
    });
    return chosen;
  }

  ShellServices services_;
};

}  // namespace

std::shared_ptr<FileDialogs> make_native_dialogs(const ShellServices& services) {
  return std::make_shared<NativeDialogs>(services);
}

}  // namespace ov::shell
