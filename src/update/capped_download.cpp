#include "update/capped_download.h"

#include <curl/curl.h>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "core/http/http.h"

namespace ov {

namespace {

struct Transfer {
  uint64_t max_bytes = 0;
  uint64_t received = 0;  // head and body bytes, to tell a moving transfer from a stalled one
  bool head_done = false;
  bool refused_status = false;
  bool capped = false;
  int pending_status = 0;
  int status = 0;
  std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->received += n;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    size_t sp = line.find(' ');
    t->pending_status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return n;
  }
  if (line.empty() && (t->pending_status >= 200 || t->pending_status < 100)) {
    t->head_done = true;
    t->status = t->pending_status;
    if (t->status >= 400 && t->status <= 599) {
      t->refused_status = true;
      return 0;  // a failed status ends the request before its body
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->received += n;
  uint64_t room = t->max_bytes - t->body.size();
  if (n >= room) {
    t->body.append(data, static_cast<size_t>(room));
    t->capped = true;
    return n == room ? n : 0;
  }
  t->body.append(data, n);
  return n;
}

struct CurlHandles {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandles() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

}  // namespace

Result<std::string> download_capped(const std::string& url, const CappedDownloadOptions& options) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  auto normalized = http::normalize_url(url);
  if (!normalized.ok()) return fail(normalized.error());
  const std::string& address = normalized.value();

  CurlHandles h;
  if (h.multi == nullptr || h.easy == nullptr) return fail(http::builder_error());
  Transfer t;
  t.max_bytes = options.max_bytes;
  h.headers = curl_slist_append(h.headers, "Accept: */*");
  curl_easy_setopt(h.easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h.easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h.easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(h.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h.easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h.easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h.easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.easy, CURLOPT_WRITEDATA, &t);
  curl_multi_add_handle(h.multi, h.easy);

  const SteadyClock now =
      options.now ? options.now : SteadyClock([] { return std::chrono::steady_clock::now(); });
  auto last_data = now();
  uint64_t seen = 0;
  // What had arrived by each second of the transfer, back to the start of the speed window.
  std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> arrived;
  const auto window =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.low_speed.window);
  const uint64_t least =
      options.low_speed.bytes_per_second * static_cast<uint64_t>(options.low_speed.window.count());
  bool stalled = false;
  bool finished = false;
  CURLcode code = CURLE_OK;
  while (!finished) {
    // Read before the transfer moves on: the silence this step confirms lasts at least from the
    // last data to here.
    auto step_start = now();
    const uint64_t before_step = t.received;
    int running = 0;
    curl_multi_perform(h.multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(h.multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (t.received != seen) {
      seen = t.received;
      // Bytes read in this step may have come at any moment of it (a thread kept waiting on a
      // busy machine reads them late): they count as having come at its end, so a stall is only
      // ever found later than it happened, never sooner.
      last_data = now();
    } else if (step_start - last_data >= options.stall_limit) {
      stalled = true;
      break;
    }
    // For the speed, what this step brought counts as having come after its start (so it lies
    // inside every window that reaches back to it): a trickle, too, is only ever found later.
    if (arrived.empty() || step_start - arrived.back().first >= std::chrono::seconds(1)) {
      arrived.emplace_back(step_start, before_step);
    }
    // The oldest look kept is the last one at or before the window's start.
    while (arrived.size() > 1 && arrived[1].first <= step_start - window) arrived.pop_front();
    if (window.count() > 0 && arrived.front().first <= step_start - window &&
        t.received - arrived.front().second < least) {
      stalled = true;
      break;
    }
    curl_multi_poll(h.multi, nullptr, 0, 50, nullptr);
  }

  if (!t.head_done) return fail(http::send_error(address));
  if (t.refused_status) return fail(http::status_error(t.status, address));
  if (t.capped) return std::move(t.body);
  if (stalled || code != CURLE_OK) return fail(http::body_error());
  return std::move(t.body);
}

}  // namespace ov
