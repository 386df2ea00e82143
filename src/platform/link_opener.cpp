#include "platform/link_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include "core/utf8.h"

namespace ov {
namespace {

// Longest first line a failure shows, in code points.
constexpr std::size_t kLineLimit = 120;

constexpr const char* kNothingSaid = "The desktop could not open the link";

// Runs in the handler's process just before it starts. A browser or a Steam client started
// here outlives the launcher: a session of its own keeps the launcher's terminal and the end of
// its session from reaching it.
void own_session(gpointer) {
  (void)::setsid();
}

// Starts the handler the desktop has registered for the address's scheme. GIO starts it through
// a short-lived intermediate process, so it is never our child and nothing of ours waits for it
// or holds it; its output goes nowhere, so no stream of ours stays open in it.
bool launch_registered_handler(GAppInfo* app, const std::string& address, GError** error) {
  GList uris{};
  uris.data = const_cast<char*>(address.c_str());
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  return g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), &uris, nullptr, flags,
                                                   own_session, nullptr, nullptr, nullptr,
                                                   error) != FALSE;
}

bool hand_over(const std::string& address, GError** error) {
  GAppInfo* app = nullptr;
  std::string scheme;
  if (gchar* parsed = g_uri_parse_scheme(address.c_str())) {
    scheme = parsed;
    app = g_app_info_get_default_for_uri_scheme(parsed);
    g_free(parsed);
  }
  if (app != nullptr && G_IS_DESKTOP_APP_INFO(app)) {
    bool started = launch_registered_handler(app, address, error);
    g_object_unref(app);
    return started;
  }
  const bool none_registered = app == nullptr;
  if (app != nullptr) g_object_unref(app);
  // Nothing registered that we can start ourselves: GIO's own way, which inside a sandbox asks
  // the desktop portal and elsewhere the file system's default handler, and says why it could
  // not.
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, error) != FALSE) return true;
  // GIO's words for a scheme nobody handles ("Operation not supported") leave the player
  // guessing; say what is missing instead.
  if (none_registered && !scheme.empty() && *error != nullptr &&
      g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
    g_prefix_error(error, "No application is registered to open %s: addresses\n", scheme.c_str());
  }
  return false;
}

class DesktopLinkOpener final : public LinkOpener {
 public:
  Status open(const std::string& address, std::string& details) override {
    details.clear();
    GError* error = nullptr;
    if (hand_over(address, &error)) return {};
    std::string message = error != nullptr ? utf8_lossy(error->message) : std::string();
    g_clear_error(&error);
    details = trim_unicode(message);
    return fail(link_failure_line(message, kNothingSaid));
  }
};

}  // namespace

std::string link_failure_line(std::string_view message, std::string_view when_silent) {
  std::string line;
  for (std::size_t start = 0; start < message.size();) {
    std::size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    line = trim_unicode(message.substr(start, end - start));
    if (!line.empty()) break;
    start = end + 1;
  }
  if (line.empty()) return std::string(when_silent);
  // Cut between code points, never inside one.
  std::size_t points = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (++points > kLineLimit) {
      line.resize(i);
      line = trim_unicode(line) + "…";
      break;
    }
  }
  return line;
}

std::shared_ptr<LinkOpener> make_desktop_link_opener() {
  return std::make_shared<DesktopLinkOpener>();
}

}  // namespace ov
