// The application's fixed description: identity, the one window, the policy and the table of
// the shell's own operations that the page may call. Built once at start and never changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ov::shell {

struct WindowDescription {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "OMBREVALE — Launcher";
  double width = 1672, height = 941;
  double min_width = 1100, min_height = 700;
  bool centered = true;
  bool decorations = false;
  unsigned char background[4] = {0x00, 0x10, 0x19, 0xFF};
};

struct AppDescription {
  std::string product_name = "Ombrevale Launcher";
  // The launcher's version and its three numbers (for the Windows version resource).
  std::string version;
  int version_major = 0, version_minor = 0, version_patch = 0;
  std::string identifier = "com.ombrevale.launcher.test";
  std::string package_description = "Ombrevale Windows launcher";
  std::string package_name = "ombrevale-launcher";
  std::string authors;
  std::vector<WindowDescription> windows{WindowDescription{}};
  std::string policy;
  // Sorted "group:operation" names the page may call on window "main".
  std::vector<std::string> granted_operations;
  // The bundle's icons, relative to the description's folder; the Windows build carries the
  // first in its resources.
  std::vector<std::string> bundle_icons{"icons/icon.ico", "icons/icon.png"};
  // The default window icon: the PNG bytes carried inside the program; empty when none.
  std::string_view default_window_icon;
};

// Every shell operation granted to window "main", as "group:operation".
const std::vector<std::string>& granted_operation_table();

// Whether `operation` ("group:operation") may be called from the window labelled `label`.
bool is_operation_allowed(const AppDescription& d, std::string_view label,
                          std::string_view operation);

AppDescription build_description();

// Builds the description on a thread of its own with an 8 MiB stack and waits for it, as
// start-up requires. Fails with "unable to create thread with 8MiB stack: <os error>".
Result<AppDescription> build_description_on_large_stack();

}  // namespace ov::shell
