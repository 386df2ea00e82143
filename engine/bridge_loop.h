// The engine's side of the bridge folder: claim each request by renaming it, answer it with a
// response put in place whole, forward progress, and end when "stop" appears or the launcher
// is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace ov::engine {

// The deadline the launcher gives an operation.
std::chrono::seconds operation_deadline(const std::string& operation);

// The request id of a file name "<digits>.request", or nullopt.
std::optional<uint64_t> request_id_of(const std::string& file_name);

struct BridgeHooks {
  std::function<JsonResult(const std::string& operation, const Json& args)> run;
  std::function<bool()> launcher_alive;
  std::function<void()> tick;  // called on every pass (reaping children)
  std::function<int64_t()> now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
};

// Runs until stop; returns the exit code.
int run_bridge(const std::filesystem::path& bridge_dir, BridgeHooks hooks);

// Puts progress.json in place whole.
void write_progress(const std::filesystem::path& bridge_dir, const Json& value);

}  // namespace ov::engine
