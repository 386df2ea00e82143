#include "platform/link_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/ascii.h"
#include "core/fill_text.h"
#include "core/os_error.h"
#include "core/player_texts.h"
#include "core/utf8.h"
#include "platform/known_folders.h"
#include "platform/tool_runner.h"

namespace ov {
namespace {

// Longest first line a failure shows, in code points.
constexpr std::size_t kLineLimit = 120;

// Longest stretch of an opener's output kept in the log.
constexpr std::size_t kDetailsLimit = 2000;

// Runs in the handler's process just before it starts. A browser or a Steam client started
// here outlives the launcher: a session of its own keeps the launcher's terminal and the end of
// its session from reaching it.
void own_session(gpointer) {
  (void)::setsid();
}

// What GIO starts a handler with: our environment, less what this process set for itself alone
// (a browser that draws with WebKit draws as it would anywhere else).
struct LaunchContext {
  LaunchContext() {
    for (const std::string& name : kept_from_child_programs())
      g_app_launch_context_unsetenv(context, name.c_str());
  }
  ~LaunchContext() { g_object_unref(context); }
  LaunchContext(const LaunchContext&) = delete;
  LaunchContext& operator=(const LaunchContext&) = delete;
  GAppLaunchContext* context = g_app_launch_context_new();
};

// Starts the handler the desktop has registered for the address's scheme. GIO starts it through
// a short-lived intermediate process, so it is never our child and nothing of ours waits for it
// or holds it; its output goes nowhere, so no stream of ours stays open in it.
bool launch_registered_handler(GAppInfo* app, const std::string& address, GError** error) {
  GList uris{};
  uris.data = const_cast<char*>(address.c_str());
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  LaunchContext launch;
  return g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), &uris, launch.context,
                                                   flags, own_session, nullptr, nullptr, nullptr,
                                                   error) != FALSE;
}

// GLib reports a failed start by its own code, with words that name the program's path; the
// player is told the system's error instead, which never names a path.
std::string start_failure_text(const GError* error) {
  static constexpr std::pair<int, int> kErrnoOf[] = {
      {G_SPAWN_ERROR_ACCES, EACCES},
      {G_SPAWN_ERROR_PERM, EPERM},
      {G_SPAWN_ERROR_TOO_BIG, E2BIG},
      {G_SPAWN_ERROR_NOEXEC, ENOEXEC},
      {G_SPAWN_ERROR_NAMETOOLONG, ENAMETOOLONG},
      {G_SPAWN_ERROR_NOENT, ENOENT},
      {G_SPAWN_ERROR_NOMEM, ENOMEM},
      {G_SPAWN_ERROR_NOTDIR, ENOTDIR},
      {G_SPAWN_ERROR_LOOP, ELOOP},
      {G_SPAWN_ERROR_TXTBUSY, ETXTBSY},
      {G_SPAWN_ERROR_IO, EIO},
      {G_SPAWN_ERROR_NFILE, ENFILE},
      {G_SPAWN_ERROR_MFILE, EMFILE},
      {G_SPAWN_ERROR_INVAL, EINVAL},
      {G_SPAWN_ERROR_ISDIR, EISDIR},
      {G_SPAWN_ERROR_LIBBAD, ELIBBAD},
      {G_SPAWN_ERROR_FORK, EAGAIN},
  };
  if (error == nullptr) return os_error_text(EINVAL);
  if (error->domain == G_SPAWN_ERROR) {
    for (const auto& [code, errnum] : kErrnoOf)
      if (error->code == code) return os_error_text(errnum);
  }
  return link_failure_line(utf8_lossy(error->message), texts::kLinkNotOpened);
}

bool is_web_address(const std::string& scheme) {
  return equal_ignoring_ascii_case(scheme, "http") || equal_ignoring_ascii_case(scheme, "https");
}

// The commands of $BROWSER in turn, until one starts. What each failed start said is added to
// `tried`, one line each, for the log.
bool start_named_browser(const std::string& address, std::string& tried) {
  auto browser = process_env("BROWSER");
  if (!browser) return false;
  const std::string search_path = process_env("PATH").value_or(kDefaultSearchPath);
  for (auto& words : browser_commands(*browser, address)) {
    SpawnSpec spec;
    if (auto program = find_program(words.front(), search_path)) {
      spec.program = *program;
      spec.args.assign(words.begin() + 1, words.end());
      Status started = start_detached(spec);
      if (started.ok()) return true;
      tried += "\n$BROWSER " + words.front() + ": " + started.error();
    } else {
      tried += "\n$BROWSER " + words.front() + ": " + os_error_text(ENOENT);
    }
  }
  return false;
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
  LaunchContext launch;
  if (g_app_info_launch_default_for_uri(address.c_str(), launch.context, error) != FALSE)
    return true;
  // GIO's words for a scheme nobody handles ("Operation not supported") leave the player
  // guessing; say what is missing instead.
  if (none_registered && !scheme.empty() && *error != nullptr &&
      g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
    const std::string none = fill_text(texts::kNoHandlerFor, {{"scheme", scheme}});
    g_prefix_error(error, "%s\n", none.c_str());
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
    // Desktops without a handler database (a bare window manager) name the browser in $BROWSER,
    // which xdg-open also reads after the database; GIO does not.
    std::string tried;
    gchar* scheme = g_uri_parse_scheme(address.c_str());
    const bool web = scheme != nullptr && is_web_address(scheme);
    g_free(scheme);
    if (web && start_named_browser(address, tried)) return {};
    // The player's line stays GIO's; the browsers tried go to the log after it.
    details = trim_unicode(message + tried);
    return fail(link_failure_line(message, texts::kLinkNotOpened));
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

Status start_detached(const SpawnSpec& spec) {
  std::vector<std::string> words{spec.program.string()};
  words.insert(words.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(spec.env_changes);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate process
  // that ends at once, and reports a failed exec of the program itself. The standard input is
  // the null device unless asked otherwise; descriptors past the three streams are closed.
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  GError* error = nullptr;
  if (g_spawn_async(nullptr, argv.data(), envp.data(), flags, own_session, nullptr, nullptr,
                    &error) != FALSE)
    return {};
  std::string text = start_failure_text(error);
  g_clear_error(&error);
  return fail(text);
}

std::vector<std::vector<std::string>> browser_commands(std::string_view browser,
                                                       const std::string& address) {
  std::vector<std::vector<std::string>> commands;
  for (std::size_t start = 0; start <= browser.size();) {
    std::size_t end = browser.find(':', start);
    if (end == std::string_view::npos) end = browser.size();
    std::string_view part = browser.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> words;
    bool placed = false;
    for (std::size_t at = 0; at < part.size();) {
      at = part.find_first_not_of(" \t", at);
      if (at == std::string_view::npos) break;
      std::size_t word_end = part.find_first_of(" \t", at);
      if (word_end == std::string_view::npos) word_end = part.size();
      std::string word(part.substr(at, word_end - at));
      at = word_end;
      // The address goes in as it is: it is one argument, never read by a shell.
      for (std::size_t mark = word.find("%s"); mark != std::string::npos;
           mark = word.find("%s", mark + address.size())) {
        word.replace(mark, 2, address);
        placed = true;
      }
      words.push_back(std::move(word));
    }
    if (words.empty()) continue;
    if (!placed) words.push_back(address);
    commands.push_back(std::move(words));
  }
  return commands;
}

std::string link_failure_log_text(std::string_view details) {
  std::string flat;
  for (char c : details.substr(0, kDetailsLimit)) {
    if (c == '\n') {
      flat += " | ";
    } else if (c != '\r') {
      flat += c;
    }
  }
  return utf8_lossy(flat);
}

std::shared_ptr<LinkOpener> make_desktop_link_opener() {
  return std::make_shared<DesktopLinkOpener>();
}

}  // namespace ov
