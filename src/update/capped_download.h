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

struct CappedDownloadOptions {
  // The download gives up once this long passes without a byte arriving, from the request's
  // start (connecting, the response head) to the body's end. A transfer that keeps moving,
  // however slowly, is never cut short: a slow link finishes.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(30);
  // The read stops once this many bytes have arrived; what was read is the result.
  uint64_t max_bytes = 0;
  // The clock the stall is measured on; empty means the steady clock.
  SteadyClock now;
};

// Redirects are not followed (a 3xx is the final answer); a status from 400 to 599 fails with
// the HTTP client's status text before the body is read. Headers: Accept "*/*" only. A stall
// before the response head fails with the send error, one within the body with the body error.
Result<std::string> download_capped(const std::string& url, const CappedDownloadOptions& options);

}  // namespace ov
