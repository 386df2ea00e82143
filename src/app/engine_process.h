// The record of the running companion engine, held in AppState under the engine lock.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <utility>

namespace ov {

// Writes the empty file "stop" into a bridge folder, asking its engine to end; nothing when the
// path is not a folder itself (a link, say). Errors are ignored.
void request_engine_stop(const std::filesystem::path& bridge_dir);

// The child process and the bridge folder it was given. Dropping a record asks its engine to
// end through the stop file; the process itself is neither waited for nor killed.
struct EngineProcess {
  pid_t pid = -1;
  std::filesystem::path bridge_dir;

  EngineProcess() = default;
  EngineProcess(pid_t p, std::filesystem::path dir) : pid(p), bridge_dir(std::move(dir)) {}
  EngineProcess(EngineProcess&& other) noexcept
      : pid(std::exchange(other.pid, -1)), bridge_dir(std::move(other.bridge_dir)) {}
  EngineProcess& operator=(EngineProcess&& other) noexcept {
    if (this != &other) {
      release();
      pid = std::exchange(other.pid, -1);
      bridge_dir = std::move(other.bridge_dir);
    }
    return *this;
  }
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  ~EngineProcess() { release(); }

  void release() {
    if (pid >= 0) request_engine_stop(bridge_dir);
    pid = -1;
  }
};

}  // namespace ov
