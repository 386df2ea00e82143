// The record of the running companion engine, held in AppState under the engine lock.
#pragma once

#include <filesystem>

namespace ov {

// Filled in by the engine bridge: the child process and its bridge folder.
struct EngineProcess {
  std::filesystem::path bridge_dir;
};

}  // namespace ov
