#include "shell/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string_view>

#include "core/json/json.h"
#include "core/player_texts.h"
#include "core/utf8.h"
#include "shell/assets/serve.h"
#include "shell/drawing_policy.h"
#include "shell/page_outbox.h"
#include "shell/page_revival.h"
#include "shell/page_watch.h"
#include "shell/refusal_window.h"
#include "shell/start_failure.h"
#include "shell/webkit_processes.h"
#include "shell/window_icons.h"

namespace ov::shell {
namespace {

// Everything here is touched on the main thread only, except through post_to_main.
struct Shell {
  const AppDescription* description = nullptr;
  const AssetSource* assets = nullptr;
  ShellHooks hooks;
  ShellServices services;
  GtkWidget* window = nullptr;
  gulong window_destroyed = 0;  // the handler that ends the loop with the window
  WebKitWebView* view = nullptr;
  int exit_status = 0;
  // The last button press on the page, for a move asked for by the page's title bar; 0 once a
  // move has used it.
  guint press_button = 0;
  gint press_x = 0, press_y = 0;
  bool press_held = false;
  // Where the pointer was at the press's latest event (a motion, or its release), and when: the
  // page's request comes after the press, and a quick drag may have moved far, or ended, by then.
  gint pointer_x = 0, pointer_y = 0;
  guint32 pointer_time = 0;
  // The page asked to move the window with the press still held; the move starts once the
  // pointer leaves the drag threshold, so a click or a double click stays the page's.
  bool move_armed = false;
  std::uint64_t listener_ids = 0;
  // What the page has shown of itself so far; page_shown runs once both are seen.
  bool page_loaded = false;
  bool page_load_failed = false;
  bool page_said_shown = false;
  bool page_shown = false;
  // Answers and events on their way to the page.
  PageOutbox outbox;
  // The page was asked to post the call that lets waiting answers out, and has not yet.
  bool collect_asked = false;
  std::uint64_t loop_turns = 0;
  // The page's address in the app origin, loaded again when its web process ends.
  std::string page_url;
  // The page's web process ended and no new one has been asked for yet.
  bool web_process_gone = false;
  // The pause before the page is loaded again, while it runs.
  guint reload_source = 0;
  PageRevivals revivals;
  // How the window draws, decided before WebKit started.
  DrawingStart drawing;
  // The page's signs of life; `life_round` names the web process asked, as an ended one's answer
  // is not waited for.
  PageWatch watch;
  std::uint64_t life_round = 0;
  // The window ended the web process of a page that stopped answering or hung as it started, at
  // `hung_ended_at`, for `hung_reason`; its end is that page's.
  bool ending_hung = false;
  const char* hung_reason = "";
  PageWatch::Clock::time_point hung_ended_at{};
  // The processor time the starting page's web process had used when last looked at.
  std::optional<unsigned long long> start_ticks;
  // The window goes (closed, the launcher ending): its web process ending then is no loss.
  bool closing = false;
  // The player closed the window (its own close, the page's or the desktop's).
  bool closed_by_player = false;
};

Shell* g_shell = nullptr;
constexpr int kResizeBorder = 6;
// The beat of the page's signs of life, and the pause before a page that ended is loaded again.
constexpr guint kWatchBeatMs = 1000;
constexpr guint kReloadPauseMs = 500;
// How long WebKit may take to report the end of a hung page's web process it was asked for.
constexpr std::chrono::seconds kHungEndWait{5};

// Work for the main loop, from any thread.
void post_to_main(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        try {
          (*f)();
        } catch (...) {
          // Nothing may escape into GTK.
        }
        delete f;
        return G_SOURCE_REMOVE;
      },
      task, nullptr);
}

// The page receives text only as valid UTF-8.
std::string compact(const Json& v) {
  return utf8_lossy(json::write_compact(v));
}

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u == kAppOrigin || (u.substr(0, kAppOrigin.size()) == kAppOrigin &&
                             u.size() > kAppOrigin.size() && u[kAppOrigin.size()] == '/');
}

bool page_is_app() {
  return is_app_uri(webkit_web_view_get_uri(g_shell->view));
}

// ---- assets -------------------------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  AssetResponse r = serve_request(*g_shell->assets, webkit_uri_scheme_request_get_uri(request));
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, r.status,
                                        r.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              std::string(kAppOrigin).c_str());
  if (r.policy) soup_message_headers_append(headers, "Content-Security-Policy", r.policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- window actions -----------------------------------------------------------------------

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  g_shell->press_button = event->button;
  g_shell->press_x = static_cast<gint>(event->x_root);
  g_shell->press_y = static_cast<gint>(event->y_root);
  g_shell->press_held = true;
  g_shell->pointer_x = g_shell->press_x;
  g_shell->pointer_y = g_shell->press_y;
  g_shell->pointer_time = event->time;
  g_shell->move_armed = false;
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  // Without a system frame the edges of the page still resize the window.
  GtkWindow* win = GTK_WINDOW(g_shell->window);
  if (gtk_window_is_maximized(win)) return FALSE;
  int w = gtk_widget_get_allocated_width(widget);
  int h = gtk_widget_get_allocated_height(widget);
  bool left = event->x < kResizeBorder, right = event->x >= w - kResizeBorder;
  bool top = event->y < kResizeBorder, bottom = event->y >= h - kResizeBorder;
  if (!(left || right || top || bottom)) return FALSE;
  GdkWindowEdge edge = top      ? (left    ? GDK_WINDOW_EDGE_NORTH_WEST
                                   : right ? GDK_WINDOW_EDGE_NORTH_EAST
                                           : GDK_WINDOW_EDGE_NORTH)
                       : bottom ? (left    ? GDK_WINDOW_EDGE_SOUTH_WEST
                                   : right ? GDK_WINDOW_EDGE_SOUTH_EAST
                                           : GDK_WINDOW_EDGE_SOUTH)
                       : left   ? GDK_WINDOW_EDGE_WEST
                                : GDK_WINDOW_EDGE_EAST;
  gtk_window_begin_resize_drag(win, edge, static_cast<gint>(event->button), g_shell->press_x,
                               g_shell->press_y, event->time);
  return TRUE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->button == g_shell->press_button && g_shell->press_held) {
    g_shell->press_held = false;
    g_shell->move_armed = false;
    g_shell->pointer_x = static_cast<gint>(event->x_root);
    g_shell->pointer_y = static_cast<gint>(event->y_root);
    g_shell->pointer_time = event->time;
  }
  return FALSE;
}

bool pointer_left_threshold() {
  return gtk_drag_check_threshold(GTK_WIDGET(g_shell->view), g_shell->press_x, g_shell->press_y,
                                  g_shell->pointer_x, g_shell->pointer_y) != FALSE;
}

// Moves the window by the pointer's way since the press.
void follow_pointer(GtkWindow* win) {
  gint x = 0, y = 0;
  gtk_window_get_position(win, &x, &y);
  gtk_window_move(win, x + g_shell->pointer_x - g_shell->press_x,
                  y + g_shell->pointer_y - g_shell->press_y);
}

// Hands the held press to the window manager's move. The pointer may have gone far since the
// press and may rest there: the window first takes that way itself, and the move goes on from
// where the pointer is. The move takes the release.
void begin_move() {
  g_shell->move_armed = false;
  g_shell->press_held = false;
  g_shell->press_button = 0;
  GtkWindow* win = GTK_WINDOW(g_shell->window);
  if (!gtk_window_is_maximized(win)) follow_pointer(win);
  gtk_window_begin_move_drag(win, GDK_BUTTON_PRIMARY, g_shell->pointer_x, g_shell->pointer_y,
                             g_shell->pointer_time);
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer) {
  if (!g_shell->press_held) return FALSE;
  g_shell->pointer_x = static_cast<gint>(event->x_root);
  g_shell->pointer_y = static_cast<gint>(event->y_root);
  g_shell->pointer_time = event->time;
  if (!g_shell->move_armed) return FALSE;
  if ((event->state & GDK_BUTTON1_MASK) == 0) {
    g_shell->move_armed = false;
    return FALSE;
  }
  if (!pointer_left_threshold()) return FALSE;
  begin_move();
  return TRUE;
}

// The page asks to move the window from its handler of the press, which may run after the
// pointer has moved on, or after the button is up again.
void start_dragging() {
  // Only a primary press not yet used by a move may move the window.
  if (g_shell->press_button != GDK_BUTTON_PRIMARY) return;
  if (g_shell->press_held) {
    // A quick drag may already be past the threshold, and the pointer may rest there: the move
    // starts now rather than at a motion that may never come.
    if (pointer_left_threshold()) {
      begin_move();
    } else {
      g_shell->move_armed = true;
    }
    return;
  }
  // A flick that ended before the page asked: the window takes the move it missed. A click or a
  // double click never leaves the threshold and moves nothing.
  GtkWindow* win = GTK_WINDOW(g_shell->window);
  if (!pointer_left_threshold() || gtk_window_is_maximized(win)) return;
  g_shell->press_button = 0;
  follow_pointer(win);
}

void note_page_progress();

JsonResult run_shell_operation(const std::string& op, const Json& args) {
  if (!is_operation_allowed(*g_shell->description, "main", op)) {
    return fail("operation " + op + " is not allowed");
  }
  GtkWindow* win = GTK_WINDOW(g_shell->window);
  if (op == "window:shown") {
    g_shell->page_said_shown = true;
    note_page_progress();
  } else if (op == "window:close") {
    gtk_window_close(win);
  } else if (op == "window:minimize") {
    gtk_window_iconify(win);
  } else if (op == "window:toggle_maximize" || op == "window:internal_toggle_maximize") {
    if (gtk_window_is_maximized(win)) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
  } else if (op == "window:start_dragging") {
    start_dragging();
  } else if (op == "window:is_maximized") {
    return Json(static_cast<bool>(gtk_window_is_maximized(win)));
  } else if (op == "window:title") {
    return Json(gtk_window_get_title(win));
  } else if (op == "event:listen" || op == "event:unlisten") {
    // Events always reach window.__ombrevale; the page's own listeners decide who hears them.
    // A listen is answered with a listener id that its unlisten names again.
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
      return fail("invalid args `event` for operation " + op);
    }
    if (op == "event:listen") return Json(++g_shell->listener_ids);
  } else if (op == "app:name") {
    return Json(g_shell->description->product_name);
  } else if (op == "app:version") {
    return Json(g_shell->description->version);
  } else if (op == "app:identifier") {
    return Json(g_shell->description->identifier);
  } else {
    return fail("operation " + op + " is not available");
  }
  return Json(nullptr);
}

// ---- the page shown -----------------------------------------------------------------------

// The launcher's own page, loaded from the app origin, has drawn its first screen with the
// player's settings: it says so itself (window:shown) once it has. Its first command is not
// enough: a page that breaks right after it never applies the settings or answers a click. The
// fallback page of a build without one, and a load that failed, never say it.
void note_page_progress() {
  if (g_shell->page_shown || !g_shell->page_loaded || !g_shell->page_said_shown) return;
  g_shell->page_shown = true;
  g_shell->watch.shown();
  if (g_shell->hooks.page_shown) {
    try {
      g_shell->hooks.page_shown();
    } catch (...) {
      // Nothing may escape into GTK.
    }
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // A page loaded again after an end shows once its load is done, whatever came of it.
  if (event == WEBKIT_LOAD_FINISHED && !g_shell->closing &&
      !gtk_widget_get_visible(GTK_WIDGET(view))) {
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  if (event == WEBKIT_LOAD_STARTED) g_shell->page_load_failed = false;
  if (event == WEBKIT_LOAD_COMMITTED) g_shell->watch.committed(PageWatch::Clock::now());
  if (event == WEBKIT_LOAD_FINISHED) g_shell->watch.load_done();
  if (event != WEBKIT_LOAD_FINISHED || g_shell->page_load_failed || !page_is_app()) return;
  g_shell->page_loaded = true;
  g_shell->watch.loaded(PageWatch::Clock::now());
  note_page_progress();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
  g_shell->page_load_failed = true;
  return FALSE;
}

// ---- the page bridge ----------------------------------------------------------------------

// The page's own call that lets the answers waiting in the box out (see page_outbox.h): the
// shell asks the page to post it when an answer waits and no message of the page comes.
constexpr char kCollectOp[] = "bridge:collect";
constexpr char kCollectScript[] =
    "return window.webkit.messageHandlers.ovHost.postMessage('{\"op\":\"bridge:collect\"}');";

std::string envelope(const JsonResult& result) {
  // The envelope keeps "ok" first, as the page's contract writes it.
  return utf8_lossy(result.ok()
                        ? "{\"ok\":true,\"value\":" + json::write_compact(result.value()) + "}"
                        : "{\"ok\":false,\"error\":" + json::write_string(result.error()) + "}");
}

// `context`: the context of the page message being handled, or null outside one.
void send_item(PageItem& item, JSCContext* context) {
  if (auto* answer = std::get_if<PageAnswer>(&item)) {
    auto* reply = static_cast<WebKitScriptMessageReply*>(answer->reply);
    JSCValue* value = jsc_value_new_string(context, answer->text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    return;
  }
  const auto& event = std::get<PageEvent>(item);
  // No page to hear it: the window is gone, or the page's web process ended and the page that
  // replaces it will ask for what it shows afresh.
  if (g_shell->view == nullptr || g_shell->web_process_gone) return;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(event.name.c_str()));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(event.payload.c_str()));
  // Name and payload travel as arguments; no script text is built from them.
  webkit_web_view_call_async_javascript_function(
      g_shell->view, "if (window.__ombrevale) window.__ombrevale.emit(name, payload);", -1,
      g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The reply of a page that has ended is let go with no answer made for it (see page_outbox.h).
void release_reply(PageAnswer& answer) {
  webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(answer.reply));
}

void on_collect_finished(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error)) {
    g_object_unref(value);
  }
  // A page that did not post it (a page being replaced) is asked again at the next post.
  if (error != nullptr) {
    g_shell->collect_asked = false;
    g_error_free(error);
  }
}

void flush_outbox(JSCContext* context) {
  const bool waiting = g_shell->outbox.flush(
      context != nullptr, [context](PageItem& item) { send_item(item, context); }, release_reply);
  if (!waiting || g_shell->collect_asked || g_shell->view == nullptr) return;
  g_shell->collect_asked = true;
  webkit_web_view_call_async_javascript_function(g_shell->view, kCollectScript, -1, nullptr,
                                                 nullptr, nullptr, nullptr, on_collect_finished,
                                                 nullptr);
}

void post_to_page(PageItem item) {
  if (!g_shell->outbox.post(std::move(item))) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer) -> gboolean {
        g_shell->outbox.flush_started();
        flush_outbox(nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

// Counts the turns of the main loop, nested ones included: a context seen in a message holds
// for its answers only while the loop has not turned since (WebKit drops its context on a timer).
gboolean count_loop_turn(GSource*, gint* timeout) {
  ++g_shell->loop_turns;
  *timeout = -1;
  return FALSE;
}

void start_counting_loop_turns() {
  static GSourceFuncs funcs = {
      count_loop_turn,
      nullptr,
      [](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
      nullptr,
      nullptr,
      nullptr};
  GSource* source = g_source_new(&funcs, sizeof(GSource));
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer) {
  // Only the launcher's own page in window "main" reaches the commands.
  if (!page_is_app()) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "a message must be text");
    return TRUE;
  }
  // WebKit made this value in the context it reads replies with, and keeps that one until its
  // loop turns again.
  JSCContext* context = jsc_value_get_context(value);
  const std::uint64_t turn = g_shell->loop_turns;
  if (g_shell->hooks.probe_message_context) g_shell->hooks.probe_message_context(context);
  flush_outbox(context);

  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  void* pending = webkit_script_message_reply_ref(reply);
  auto answer = [pending, page = g_shell->outbox.page()](const JsonResult& result) {
    post_to_page(PageAnswer{pending, envelope(result), page});
  };
  auto parsed = json::parse(text);
  if (!parsed.ok() || !parsed.value().is_object()) {
    answer(fail(parsed.ok() ? "a message must be an object" : parsed.error()));
  } else {
    const Json& msg = parsed.value();
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    if (msg.contains("cmd") && msg["cmd"].is_string()) {
      g_shell->hooks.dispatch(msg["cmd"].get<std::string>(), args, answer);
    } else if (msg.contains("op") && msg["op"].is_string()) {
      const std::string op = msg["op"].get<std::string>();
      if (op == kCollectOp) {
        g_shell->collect_asked = false;
        answer(Json(nullptr));
      } else {
        answer(run_shell_operation(op, args));
      }
    } else {
      answer(fail("a message names neither a command nor an operation"));
    }
  }
  // A command that turned the loop (a file dialog) may have outlived the context: what it left
  // waits for the next message.
  flush_outbox(g_shell->loop_turns == turn ? context : nullptr);
  return TRUE;
}

void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* raw = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (g_shell->hooks.probe) g_shell->hooks.probe("ovProbe", raw ? raw : "");
  g_free(raw);
}

void emit_event(const std::string& name, const Json& payload) {
  post_to_page(PageEvent{name, compact(payload)});
}

// ---- navigation ---------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// ---- building the window ------------------------------------------------------------------

// The player closed the window: by the page's own close, or the desktop's.
void on_window_destroyed(GtkWidget*, gpointer) {
  g_shell->closing = true;
  g_shell->closed_by_player = true;
  gtk_main_quit();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer);
void on_responsive_changed(GObject* view, GParamSpec*, gpointer);
gboolean on_watch_beat(gpointer);

void build_window(const WindowDescription& wd) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_shell->window = window;
  gtk_window_set_title(GTK_WINDOW(window), wd.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(wd.width),
                              static_cast<int>(wd.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(wd.min_width);
  hints.min_height = static_cast<int>(wd.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), wd.decorations);
  set_window_icon(GTK_WINDOW(window), g_shell->description->default_window_icon);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #001019; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_shell->window_destroyed =
      g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
}

// The page's web view made and loaded and the window shown, once the setup step has let the
// launcher start: WebKit starts its processes with the web view, so a refusal in the setup step
// leaves none behind.
void show_window(const WindowDescription& wd) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(),
                                         on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::ovHost",
                   G_CALLBACK(on_message_with_reply), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ovHost",
                                                                         nullptr);
  if (g_shell->hooks.probe) {
    g_signal_connect(content, "script-message-received::ovProbe", G_CALLBACK(on_probe_message),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ovProbe");
  }

  g_shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(g_shell->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  apply_drawing_policy(settings);
  GdkRGBA bg = {wd.background[0] / 255.0, wd.background[1] / 255.0, wd.background[2] / 255.0,
                wd.background[3] / 255.0};
  webkit_web_view_set_background_color(g_shell->view, &bg);
  g_signal_connect(g_shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(g_shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(g_shell->view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(g_shell->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(g_shell->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   nullptr);
  g_signal_connect(g_shell->view, "notify::is-web-process-responsive",
                   G_CALLBACK(on_responsive_changed), nullptr);
  g_signal_connect(g_shell->view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(g_shell->view, "button-release-event", G_CALLBACK(on_button_release), nullptr);
  g_signal_connect(g_shell->view, "motion-notify-event", G_CALLBACK(on_motion), nullptr);

  gtk_container_add(GTK_CONTAINER(g_shell->window), GTK_WIDGET(g_shell->view));
  g_shell->page_url = std::string(kAppOrigin) + "/" + wd.url;
  webkit_web_view_load_uri(g_shell->view, g_shell->page_url.c_str());
  g_shell->watch.load_asked(PageWatch::Clock::now());
  g_shell->start_ticks.reset();
  gtk_widget_show_all(g_shell->window);
  g_timeout_add(kWatchBeatMs, on_watch_beat, nullptr);
}

// Ends the program (status 1) with a refusal to start: its line on the standard error stream,
// then its window, where a display is open, until the player closes it. The page's window goes
// first, so no command of the page can reach a core that was never set up, and no process of
// WebKit's stays beside the refusal, a stopped one neither.
[[noreturn]] void end_with_refusal(const SetupRefusal& refusal) {
  std::fprintf(stderr, "%s\n", refusal.line.c_str());
  std::fflush(stderr);
  const bool display = gdk_display_get_default() != nullptr;
  if (display && g_shell->window != nullptr) {
    g_signal_handler_disconnect(g_shell->window, g_shell->window_destroyed);
    gtk_widget_destroy(g_shell->window);
    g_shell->window = nullptr;
    g_shell->view = nullptr;
  }
  end_webkit_processes(WebKitProcesses::kAll);
  if (display) {
    show_refusal(refusal, g_shell->description->windows.front().title,
                 g_shell->description->default_window_icon);
  }
  _exit(1);
}

void run_at_exit() {
  if (!g_shell->hooks.at_exit) return;
  try {
    g_shell->hooks.at_exit();
  } catch (...) {
  }
}

// ---- the page's web process ---------------------------------------------------------------

// WebKit's reason, as the launcher's log names it.
const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded_memory_limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated_by_api";
  }
  return "ended";
}

void load_page_again() {
  g_shell->reload_source = 0;
  if (g_shell->closing || g_shell->view == nullptr) return;
  g_shell->web_process_gone = false;
  webkit_web_view_load_uri(g_shell->view, g_shell->page_url.c_str());
  g_shell->watch.load_asked(PageWatch::Clock::now());
  g_shell->start_ticks.reset();
}

// The page is loaded again after a short pause, once WebKit is done with the end: a web process
// that ends as it starts is not started again in the same moment, and only one load is on its
// way at a time.
void load_page_again_after_pause() {
  if (g_shell->reload_source != 0) g_source_remove(g_shell->reload_source);
  g_shell->reload_source = g_timeout_add(
      kReloadPauseMs,
      [](gpointer) -> gboolean {
        try {
          load_page_again();
        } catch (...) {
          // Nothing may escape into GTK.
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// A page that keeps losing its web process is given up: what the launcher does at its end (its
// engine asked to stop), then the reason told as a refusal to start is, and the program ends.
[[noreturn]] void give_up_page(const std::optional<SetupRefusal>& refusal) {
  g_shell->closing = true;
  run_at_exit();
  if (refusal) end_with_refusal(*refusal);
  end_webkit_processes(WebKitProcesses::kAll);
  std::fflush(stderr);
  _exit(1);
}

void log_line(const std::string& line) {
  if (!g_shell->hooks.log) return;
  try {
    g_shell->hooks.log(line);
  } catch (...) {
    // A log line cannot fail visibly.
  }
}

// The page's web process ended (it crashed, the system ended it for memory, it was killed, or
// the window ended it because its page stopped answering): the window never stays without a
// live page. What waited for the dead page goes with it, and the page is loaded again in a new
// web process, as at start (it asks for the player's settings and state afresh); a second end
// within the minute draws it without hardware acceleration from then on, and one that keeps
// ending is given up.
void page_process_ended(WebKitWebProcessTerminationReason reason) {
  Shell& s = *g_shell;
  s.web_process_gone = true;
  // Until the page has loaded again the window shows its background: a web view on screen would
  // have each paint of the window wait for the new web process (half a second each while it
  // comes up), and the desktop's close would wait behind those paints.
  gtk_widget_hide(GTK_WIDGET(s.view));
  s.outbox.page_ended(release_reply);
  s.collect_asked = false;
  s.page_loaded = false;
  s.page_said_shown = false;
  s.page_load_failed = false;
  s.watch.process_ended();
  ++s.life_round;
  const std::string why = s.ending_hung ? s.hung_reason : termination_reason(reason);
  s.ending_hung = false;
  const PageRevivals::Next next = s.revivals.page_ended(PageRevivals::Clock::now());
  const bool again = next != PageRevivals::Next::kGiveUp;
  std::optional<SetupRefusal> refusal;
  if (s.hooks.web_process_ended) {
    try {
      refusal = s.hooks.web_process_ended(why, s.revivals.recent_ends(), again);
    } catch (...) {
      // A hook that failed leaves the page's fate as it was decided.
    }
  }
  if (!again) {
    // Once WebKit is done with the end itself.
    post_to_main([refusal] { give_up_page(refusal); });
    return;
  }
  // An end that comes from the graphics stack does not repeat: drawn as where no GPU is found.
  if (next == PageRevivals::Next::kLoadWithoutGpu &&
      draw_without_gpu(webkit_web_view_get_settings(s.view))) {
    log_line("window.drawing_without_gpu ends_in_a_minute=" +
             std::to_string(s.revivals.recent_ends()));
  }
  load_page_again_after_pause();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  // While the page waits to be loaded again it has no web process: an end reported then is the
  // one already taken (a hung page's, which WebKit was slow to report).
  if (g_shell->closing || g_shell->web_process_gone) return;
  try {
    page_process_ended(reason);
  } catch (...) {
    // Nothing may escape into GTK.
  }
}

void on_responsive_changed(GObject* view, GParamSpec*, gpointer) {
  g_shell->watch.webkit_finds_responsive(
      webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)) != FALSE,
      PageWatch::Clock::now());
}

// A sign of life: a trivial call of the page's own script, which only a web process that lives
// and runs answers.
void on_life_sign(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error))
    g_object_unref(value);
  // A page left mid-call answers with an error, and still answered; an ended one is not waited for.
  if (error != nullptr) g_error_free(error);
  if (static_cast<std::uint64_t>(GPOINTER_TO_SIZE(data)) == g_shell->life_round)
    g_shell->watch.answered();
}

// The window ends the web process of a page that stopped answering or hangs as it starts; its end
// is that page's. WebKit is asked first: it kills a process that told it its id, and forgets one
// that has not yet (it would never end it). Then every web process of the window still there
// (stopped, or stuck before its id) is ended here.
void end_hung_page(const char* why, PageWatch::Clock::time_point now) {
  Shell& s = *g_shell;
  s.ending_hung = true;
  s.hung_reason = why;
  s.hung_ended_at = now;
  webkit_web_view_terminate_web_process(s.view);
  end_webkit_processes(WebKitProcesses::kWeb);
}

// Every second while the window lives: a sign of life is asked of the page (when the last one
// was answered), and a page that has not answered for 10 s, whatever it was doing (shown, in the
// middle of a command, coming up once its document runs), or whose web process, before it runs
// the document, has used no processor time for 10 s or is still at it after 45 beats, has its web
// process ended; that end is the page's, and brings it back as any other does. A WebKit that does
// not report the end it was asked for is taken at its word after a few seconds.
gboolean on_watch_beat(gpointer) {
  Shell& s = *g_shell;
  if (s.closing || s.view == nullptr) return G_SOURCE_REMOVE;
  if (s.web_process_gone) return G_SOURCE_CONTINUE;
  const auto now = PageWatch::Clock::now();
  try {
    if (s.watch.starting() && !s.ending_hung) {
      const std::optional<unsigned long long> ticks = web_processes_processor_time();
      s.watch.start_looked(now, ticks && ticks != s.start_ticks);
      s.start_ticks = ticks;
    }
    if (s.ending_hung) {
      if (now - s.hung_ended_at >= kHungEndWait)
        page_process_ended(WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
    } else if (s.watch.hung_starting(now)) {
      end_hung_page("hung_at_start", now);
    } else if (s.watch.hung(now)) {
      end_hung_page("unresponsive", now);
    } else if (s.watch.may_ask()) {
      s.watch.asked(now);
      webkit_web_view_call_async_javascript_function(
          s.view, "return 0;", -1, nullptr, nullptr, nullptr, nullptr, on_life_sign,
          GSIZE_TO_POINTER(static_cast<gsize>(s.life_round)));
    }
  } catch (...) {
    // Nothing may escape into GTK; the beat is missed.
  }
  return G_SOURCE_CONTINUE;
}

bool page_on_its_way() {
  Shell& s = *g_shell;
  if (s.view == nullptr || s.closing || s.web_process_gone || s.page_shown || s.page_load_failed)
    return false;
  if (!webkit_web_view_get_is_web_process_responsive(s.view)) return false;
  return s.watch.on_its_way(PageWatch::Clock::now());
}

// What the launcher tells of a process that ended as WebKit started it.
std::optional<SetupRefusal> asked_why_start_failed() {
  if (!g_shell->hooks.process_start_failed) return std::nullopt;
  try {
    return g_shell->hooks.process_start_failed();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void run_shell(const AppDescription& description, const AssetSource& assets, ShellHooks hooks) {
  g_shell = new Shell();  // lives until the process ends
  g_shell->description = &description;
  g_shell->assets = &assets;
  g_shell->hooks = std::move(hooks);
  g_shell->services.emit = emit_event;
  g_shell->services.request_exit = [](int status) {
    post_to_main([status] {
      g_shell->exit_status = status;
      g_shell->closing = true;
      gtk_main_quit();
    });
  };
  g_shell->services.page_on_its_way = page_on_its_way;
  tell_start_failure_if_handed_over(asked_why_start_failed, [](const SetupRefusal& refusal) {
    (void)gtk_init_check(nullptr, nullptr);
    end_with_refusal(refusal);
  });
  // Before WebKit starts, and before any other thread runs.
  g_shell->drawing = prepare_drawing();
  hand_start_failures_to_fresh_image([] {
    g_shell->closing = true;
    std::optional<SetupRefusal> refusal = asked_why_start_failed();
    run_at_exit();
    end_webkit_processes(WebKitProcesses::kAll);
    return refusal;
  });
  g_shell->services.run_on_main_and_wait = [](std::function<void()> fn) {
    if (g_main_context_is_owner(g_main_context_default())) {
      fn();
      return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post_to_main([fn = std::move(fn), done] {
      fn();
      done->set_value();
    });
    finished.wait();
  };

  // A data folder the launcher refuses is told before the window is made: a start that ends
  // at once leaves no web process behind. A player at a terminal without a display learns it
  // too, in place of the missing display.
  std::optional<SetupRefusal> refused_early;
  if (g_shell->hooks.refusal_before_window) {
    try {
      refused_early = g_shell->hooks.refusal_before_window();
    } catch (...) {
    }
  }
  const bool has_display = gtk_init_check(nullptr, nullptr);
  if (refused_early) end_with_refusal(*refused_early);
  if (!has_display) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(texts::kStartupNoDisplay.size()),
                 texts::kStartupNoDisplay.data());
    std::fflush(stderr);
    _exit(1);
  }
  start_counting_loop_turns();
  build_window(description.windows.front());

  // The setup step runs before the loop, so no page command can arrive before it is done.
  auto set_title = [](const std::string& title) -> Status {
    if (g_shell->window == nullptr) return Status();
    gtk_window_set_title(GTK_WINDOW(g_shell->window), title.c_str());
    return Status();
  };
  std::optional<SetupRefusal> refused;
  if (g_shell->hooks.setup) refused = g_shell->hooks.setup(g_shell->services, set_title);
  if (refused) end_with_refusal(*refused);
  if (const std::string line = drawing_log_line(g_shell->drawing); !line.empty()) log_line(line);
  show_window(description.windows.front());

  gtk_main();

  if (g_shell->closed_by_player && g_shell->hooks.window_closed) {
    try {
      g_shell->hooks.window_closed();
    } catch (...) {
    }
  }
  run_at_exit();
  // None of WebKit's processes outlives the launcher: a web process that is stopped (a debugger,
  // a frozen session) would never see its connection close.
  end_webkit_processes(WebKitProcesses::kAll);
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached threads may still run; static destructors must not meet them.
  _exit(g_shell->exit_status);
}

}  // namespace ov::shell
