// The launcher archive download: one GET whose body is read into memory up to a cap, so a
// server that sends more than it announced cannot grow the buffer further.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace ov {

struct CappedDownloadOptions {
  // Bounds each wait separately: until the response head, then the body to its end.
  std::chrono::milliseconds timeout = std::chrono::seconds(600);
  // The read stops once this many bytes have arrived; what was read is the result.
  uint64_t max_bytes = 0;
};

// Redirects are not followed (a 3xx is the final answer); a status from 400 to 599 fails with
// the HTTP client's status text before the body is read. Headers: Accept "*/*" only.
Result<std::string> download_capped(const std::string& url, const CappedDownloadOptions& options);

}  // namespace ov
