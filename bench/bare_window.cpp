// A bare WebKitGTK window: one undecorated GTK 3 window of the launcher's size and background,
// one web view drawn as the launcher's is drawn on this machine (the same rule chooses whether
// WebKit composites), one small page served from a custom scheme. The window benchmarks
// measure the launcher against it, run for run on the same machine.
//   bench_bare_window             the small page
//   bench_bare_window --switch    panels of text that change on a click (see below)
//   bench_bare_window --page DIR  the files of DIR (the launcher's built page, ui/dist), served as
//                                 the launcher serves them, without the launcher's core: the
//                                 page's own weight
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "shell/drawing_policy.h"

namespace {

constexpr char kPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>bare</title>"
    "<style>html,body{margin:0;height:100%;background:#0b3142;color:#e6f6fb;"
    "font:16px sans-serif}main{padding:48px}</style></head>"
    "<body><main><h1>A bare window</h1><p>One small page from a custom scheme.</p></main>"
    "</body></html>";

// With --switch: panels of text right of where the launcher's sidebar is, twelve narrow or six
// wide in turn; a click anywhere fills them anew and fades them in as the launcher's screens do
// (0.3 s, from opacity 0.3 and 7px lower to in place). The baseline of the screen-switch bench.
constexpr char kSwitchPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>bare</title>"
    "<style>html,body{margin:0;height:100%;background:#0b3142;color:#e6f6fb;font:15px sans-serif}"
    "#c{position:absolute;left:241px;top:37px;width:1430px;height:903px;overflow:hidden}"
    ".in{animation:in .3s ease-out}"
    "@keyframes in{from{opacity:.3;transform:translateY(7px)}to{opacity:1;transform:none}}"
    ".p{display:inline-block;width:330px;height:200px;margin:12px;border:1px solid #2cc;"
    "border-radius:14px;background:linear-gradient(#123,#024);vertical-align:top;padding:8px;"
    "box-sizing:border-box}</style></head><body><div id=\"c\"></div><script>"
    "let k=0;function fill(){let h='';const n=k%2?6:12,w=k%2?'690px':'330px';"
    "for(let i=0;i<n;i++){h+='<div class=\"p\" style=\"width:'+w+'\">';"
    "for(let j=0;j<8;j++)h+='Screen '+k+', panel '+i+', line '+j+'<br>';h+='</div>';}"
    "const c=document.getElementById('c');c.className='';c.innerHTML=h;void c.offsetWidth;"
    "c.className='in';k++;}fill();document.addEventListener('click',fill);"
    "</script></body></html>";

const char* g_page = kPage;
const char* g_page_dir = nullptr;

// The content types the launcher gives its page's files.
const char* content_type(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {{".html", "text/html"},
                                                               {".js", "text/javascript"},
                                                               {".css", "text/css"},
                                                               {".png", "image/png"},
                                                               {".svg", "image/svg+xml"},
                                                               {".ico", "image/vnd.microsoft.icon"},
                                                               {".ttf", "application/font-sfnt"},
                                                               {".txt", "text/plain"}};
  for (const auto& [ext, type] : kTypes) {
    size_t n = std::strlen(ext);
    if (path.size() >= n && path.compare(path.size() - n, n, ext) == 0) return type;
  }
  return "text/html";
}

void finish(WebKitURISchemeRequest* request, gpointer data, gsize size, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size),
                                                             g_page_dir ? g_free : nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, type);
  // As the launcher answers: its page asks for its script, style sheet and fonts in CORS mode.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "bare://page");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (g_page_dir == nullptr) {
    finish(request, const_cast<char*>(g_page), std::strlen(g_page), "text/html");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* bytes = nullptr;
  gsize size = 0;
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents((std::string(g_page_dir) + path).c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish(request, bytes, size, content_type(path));
}

}  // namespace

int main(int argc, char** argv) {
  // WebKit's renderer chosen as the launcher chooses it, before WebKit starts.
  (void)ov::shell::prepare_drawing();
  gtk_init(&argc, &argv);
  if (argc > 1 && std::strcmp(argv[1], "--switch") == 0) g_page = kSwitchPage;
  if (argc > 2 && std::strcmp(argv[1], "--page") == 0) g_page_dir = argv[2];
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1672, 941);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  // The launcher's window shows the same colour until its page paints.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #001019; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  ov::shell::apply_drawing_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
  GdkRGBA background = {0.0, 0x10 / 255.0, 0x19 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
