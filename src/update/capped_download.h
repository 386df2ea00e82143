// The launcher archive download: one GET whose body is read into memory up to a cap, so a
// server that sends more than it announced cannot grow the buffer further.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"

namespace ov {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Far less than any usable link brings: the download ends when less than `bytes_per_second`
// has arrived on average over `window` (libcurl's low-speed limit, on the download's own clock).
// 1 KiB/s over a minute: a 12 MB launcher would take over three hours at that rate, while the
// slowest link the update serves (20 KB/s, ten minutes for it) brings twenty times as much, so
// it finishes even through a minute at half its speed; a trickle of a byte every few seconds,
// which the stall limit never ends, gives the window back within about a minute.
struct LowSpeedLimit {
  uint64_t bytes_per_second = 1024;
  std::chrono::seconds window{60};
};

struct CappedDownloadOptions {
  // The download gives up once this long passes without a byte arriving, from the request's
  // start (connecting, the response head) to the body's end. A transfer that keeps moving,
  // however slowly, is never cut short: a slow link finishes.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(30);
  // The read stops once this many bytes have arrived; what was read is the result.
  uint64_t max_bytes = 0;
  // The clock the stall and the speed are measured on; empty means the steady clock.
  SteadyClock now;
  LowSpeedLimit low_speed = {};
};

// Redirects are not followed (a 3xx is the final answer); a status from 400 to 599 fails with
// the HTTP client's status text before the body is read. Headers: Accept "*/*" only. A stall or
// a trickle before the response head fails with the send error, one within the body with the
// body error.
Result<std::string> download_capped(const std::string& url, const CappedDownloadOptions& options);

}  // namespace ov
