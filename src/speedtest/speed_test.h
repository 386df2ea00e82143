// The network measurement of the network screen: latency, download and upload speed, measured
// by the launcher itself against the test endpoint the engine names.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/result.h"

namespace ov {

inline constexpr size_t kUploadPayloadBytes = 1048576;

// A monotonic clock reading; only differences between readings are used.
using MonotonicNow = std::function<std::chrono::nanoseconds()>;

struct SpeedTestServices {
  // One engine operation; the engine's value or the bridge's error text.
  std::function<JsonResult(const std::string& operation, Json args)> call_engine;
  // steady_clock when empty.
  MonotonicNow now;
  std::chrono::milliseconds timeout = std::chrono::seconds(40);
};

// {"download": Mbit/s, "latency": ms, "upload": Mbit/s}, a figure that is not finite as null;
// any HTTP failure ends the whole measurement with the HTTP client's text.
JsonResult run_speed_test(const SpeedTestServices& services);

}  // namespace ov
