#include "speedtest/speed_test.h"

#include <cmath>

#include "core/http/http.h"
#include "core/player_texts.h"

namespace ov {

namespace {

double seconds_between(std::chrono::nanoseconds start, std::chrono::nanoseconds end) {
  auto span = end - start;
  if (span.count() < 0) span = std::chrono::nanoseconds(0);
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
  auto nanos = span - whole;
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

Json figure(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

}  // namespace

JsonResult run_speed_test(const SpeedTestServices& s) {
  auto network = s.call_engine("network", Json::object());
  if (!network.ok()) return fail(network.error());
  const Json& answer = network.value();
  if (!answer.is_object() || !answer.contains("url") || !answer["url"].is_string())
    return fail(texts::kMissingTestEndpoint);
  const std::string url = answer["url"].get<std::string>();

  MonotonicNow now = s.now ? s.now : [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  };

  auto client = http::Client::build({s.timeout});
  if (!client.ok()) return fail(client.error());

  auto t0 = now();
  http::Request ping;
  ping.url = url + "?ping";
  auto pong = http::fetch(client.value(), ping);
  if (!pong.ok()) return fail(pong.error());
  double latency = seconds_between(t0, now()) * 1000.0;

  auto t1 = now();
  http::Request download;
  download.url = url;
  download.headers.emplace_back("Accept-Encoding", "identity");
  auto body = http::fetch(client.value(), download);
  if (!body.ok()) return fail(body.error());
  double s1 = seconds_between(t1, now());
  double bytes = static_cast<double>(body.value().body.size());
  double download_mbps = (bytes * 8.0) / s1 / 1000000.0;

  http::Request upload;
  upload.method = "POST";
  upload.url = url;
  upload.headers.emplace_back("Content-Type", "application/octet-stream");
  upload.body = std::string(kUploadPayloadBytes, 'Z');
  auto t2 = now();
  auto head = client.value().send(upload, http::BodyMode::HeadOnly);
  if (!head.ok()) return fail(head.error());
  auto checked = http::check_status(std::move(head).value());
  if (!checked.ok()) return fail(checked.error());
  double upload_mbps = 8388608.0 / seconds_between(t2, now()) / 1000000.0;

  return Json{{"download", figure(download_mbps)},
              {"latency", figure(latency)},
              {"upload", figure(upload_mbps)}};
}

}  // namespace ov
