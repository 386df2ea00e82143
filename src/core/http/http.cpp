/*
 * Sends HTTP requests through libcurl's multi interface, with one reusable easy handle per client,
 * and turns failures into player-facing texts. Client::send normalizes the address, locks the
 * client, resets and sets up the easy handle, then drives it in a poll loop until it finishes or
 * its deadline passes. The header and write callbacks share a Transfer record on send's stack.
 * on_header collects the final head and refuses a body announced beyond the limit, and on_write
 * counts body bytes and passes them to the request's sink or the response body. After the loop,
 * the Transfer's flags decide which error, if any, is returned, and fetch adds a status check on
 * top.
 */
#include "core/http/http.h"

#include "core/ascii.h"
#include "core/fill_text.h"
#include "core/player_texts.h"

#include <curl/curl.h>

#include <cstdint>
#include <mutex>

namespace ov::http {

namespace {

// init_curl runs curl_global_init once per process through this flag; it is called before any URL
// parse or client build.
std::once_flag g_curl_once;

// The words before the address in the text of a body beyond its limit.
constexpr std::string_view kTooLargeLead =
    texts::kBodyTooLarge.substr(0, texts::kBodyTooLarge.find('{'));

void init_curl() {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by the callbacks of one send. pending_headers and pending_status collect the head being
// read and move into the response only at the blank line that ends a final head.
struct Transfer {
  const Request* request = nullptr;
  Response* response = nullptr;
  BodyMode mode = BodyMode::Read;
  uint64_t max_body = 0;
  bool head_done = false;
  bool sink_refused = false;
  bool too_large = false;
  std::vector<Header> pending_headers;
  int pending_status = 0;
};

// The Content-Length of a head, 0 when absent or unreadable (the read limit still applies).
uint64_t announced_length(const std::vector<Header>& headers) {
  // Only the first content-length header counts, read up to its first non-digit, so "12abc" gives
  // 12.
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') break;
      // Checked before multiplying, so the value saturates at UINT64_MAX instead of wrapping, and
      // a huge announced length still exceeds any limit.
      if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
  }
  return 0;
}

// Called for each head line, status lines included. Returning anything other than n (here 0) makes
// libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The status is the three characters after the first space: "HTTP/1.1 404 Not Found" and "HTTP/2
  // 404" both give 404, and atoi gives 0 when they are not digits.
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an earlier 1xx head is forgotten.
    t->pending_headers.clear();
    size_t sp = line.find(' ');
    t->pending_status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return n;
  }
  if (line.empty()) {
    // A 1xx head such as 100 Continue is skipped and the next head is awaited; a status of 0, left
    // when parsing failed, counts as final.
    if (t->pending_status >= 200 || t->pending_status < 100) {
      t->head_done = true;
      t->response->status = t->pending_status;
      t->response->headers = std::move(t->pending_headers);
      if (t->mode == BodyMode::HeadOnly) return 0;  // stop here; the body stays unread
      // A body announced beyond the limit is refused before any of it is read.
      if (t->request->method != "HEAD" && announced_length(t->response->headers) > t->max_body) {
        t->too_large = true;
        return 0;
      }
    }
    return n;
  }
  // Lines without a colon are dropped. Names are lowercased so that lookups such as content-length
  // match whatever case the server used.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    t->pending_headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(value));
  }
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // body_bytes never exceeds max_body, so the subtraction cannot wrap. With a limit of 1000, 900
  // bytes kept and a 200-byte chunk, 200 > 100 marks the body too large.
  if (n > t->max_body - t->response->body_bytes) {
    // Ends the transfer before anything past the limit is kept.
    t->too_large = true;
    return 0;
  }
  t->response->body_bytes += n;
  // With a sink, bytes are counted against the limit but never kept in response.body.
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, n))) {
      t->sink_refused = true;
      return 0;
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

// Used in every mode but Read: body bytes are accepted and dropped, so the transfer still runs to
// its end.
size_t on_discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace

std::string status_reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// An empty url gives the not-set-up text, any other url the unusable-address text naming it.
std::string builder_error(const std::string& url) {
  return url.empty() ? std::string(texts::kTransferNotSetUp)
                     : fill_text(texts::kUnusableAddress, {{"url", url}});
}
std::string send_error(const std::string& url) {
  return fill_text(texts::kSendFailed, {{"url", url}});
}
// check_status calls this only for 400 to 599: 404 fills the client text with "404 Not Found", and
// 503 fills the server text.
std::string status_error(int status, const std::string& url) {
  const std::string code = std::to_string(status) + " " + status_reason(status);
  return fill_text(status < 500 ? texts::kClientStatusFailed : texts::kServerStatusFailed,
                   {{"status", code}, {"url", url}});
}
std::string body_error() {
  return std::string(texts::kBodyBroken);
}
std::string body_too_large_error(uint64_t limit, const std::string& url) {
  return fill_text(texts::kBodyTooLarge, {{"url", url}, {"limit", std::to_string(limit)}});
}
// Matches on the words before the text's first placeholder, so a filled text matches whatever url
// and limit it names.
bool is_body_too_large_error(std::string_view text) {
  return text.starts_with(kTooLargeLead);
}

// Accepts only http or https with a non-empty host, and returns curl's rebuilt full address. Empty
// or unparsable text gives the error without an address; a parsed address of another scheme, or
// without a host, gives the error naming curl's rendering of it.
Result<std::string> normalize_url(std::string_view text) {
  init_curl();
  CURLU* u = curl_url();
  if (u == nullptr) return fail(builder_error());
  std::string owned(text);
  Result<std::string> out = fail(builder_error());
  if (!owned.empty() && curl_url_set(u, CURLUPART_URL, owned.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* full = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    curl_url_get(u, CURLUPART_URL, &full, 0);
    std::string s = scheme ? ascii_lower(scheme) : "";
    std::string f = full ? full : "";
    if ((s == "http" || s == "https") && host != nullptr && *host != '\0' && !f.empty()) {
      out = f;
    } else if (!f.empty()) {
      out = fail(builder_error(f));
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

// The mutex serializes send, since the easy handle and its options are shared across calls.
struct Client::Impl {
  ClientOptions options;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::mutex mutex;  // one transfer at a time per client

  ~Impl() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// When either handle cannot be made, the Impl destructor cleans up whichever one was.
Result<Client> Client::build(ClientOptions options) {
  init_curl();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->multi = curl_multi_init();
  impl->easy = curl_easy_init();
  if (impl->multi == nullptr || impl->easy == nullptr) return fail(builder_error());
  return Client(std::move(impl));
}

Result<Response> Client::send(const Request& request, BodyMode mode) {
  auto url = normalize_url(request.url);
  if (!url.ok()) return fail(url.error());
  std::lock_guard lock(impl_->mutex);
  CURL* easy = impl_->easy;
  // Clears every option of the previous send, including callback data that pointed at that send's
  // Transfer.
  curl_easy_reset(easy);

  Response response;
  response.url = url.value();
  Transfer t;
  t.request = &request;
  t.response = &response;
  t.mode = mode;
  // A per-request limit overrides the client's.
  t.max_body = request.max_body_bytes.value_or(impl_->options.max_body_bytes);

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: */*");
  // A large body must not wait for a "100 Continue" that some servers never send.
  headers = curl_slist_append(headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }

  curl_easy_setopt(easy, CURLOPT_URL, response.url.c_str());
  // Redirects are not followed; a 3xx comes back as the response.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, mode == BodyMode::Read ? on_write : on_discard);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // Other methods always carry a body, an empty one when none is given.
    static const char kEmpty[] = "";
    // CURLOPT_POSTFIELDS keeps the pointer without copying, so the body must outlive the transfer,
    // which it does because send runs the transfer to its end before returning.
    const char* data = request.body ? request.body->data() : kEmpty;
    curl_off_t size = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
    // A method such as PUT is sent with the POST body set up under its own method name.
    if (request.method != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLM* multi = impl_->multi;
  curl_multi_add_handle(multi, easy);
  using clock = std::chrono::steady_clock;
  // This first deadline covers connecting and the head; it is reset once when the head completes.
  auto deadline = clock::now() + impl_->options.timeout;
  bool head_seen = false;
  bool timed_out = false;
  CURLcode code = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (t.head_done && !head_seen) {
      head_seen = true;  // the body gets a wait of its own
      deadline = clock::now() + impl_->options.timeout;
    }
    auto now = clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Each round waits at most 50 ms, with one extra ms so that a wait under 1 ms does not round
    // to 0: 3 ms left waits 4 ms, 200 ms left waits 50.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left + 1, 50)),
                    nullptr);
  }
  // The handle is detached so the next send can reuse it.
  curl_multi_remove_handle(multi, easy);
  curl_slist_free_all(headers);

  // HeadOnly stops the transfer from on_header, so libcurl reports an error, but the complete head
  // is returned regardless.
  if (t.head_done && mode == BodyMode::HeadOnly) return response;
  if (t.too_large) {
    // A failure status says more than the size of its page.
    if (response.status >= 400 && response.status <= 599) {
      response.body.clear();
      return response;
    }
    return fail(body_too_large_error(t.max_body, response.url));
  }
  // Without a complete head, a timeout, a curl error or a status of 0 all count as a failed send.
  if (!t.head_done) {
    if (timed_out || code != CURLE_OK || response.status == 0)
      return fail(send_error(response.url));
  }
  // The head arrived, but the body was cut short, refused by the sink or timed out.
  if (timed_out || t.sink_refused || code != CURLE_OK) return fail(body_error());
  return response;
}

Result<Response> check_status(Response response) {
  if (response.status >= 400 && response.status <= 599) {
    return fail(status_error(response.status, response.url));
  }
  return response;
}

// Transport failures pass through unchanged; a 4xx or 5xx reply also becomes an error here.
Result<Response> fetch(Client& client, const Request& request) {
  auto response = client.send(request, BodyMode::Read);
  if (!response.ok()) return response;
  return check_status(std::move(response).value());
}

}  // namespace ov::http
