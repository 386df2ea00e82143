// A second folder on another mounted file system (/dev/shm), for moves that must copy. `path`
// stays empty where the machine has none; the folder is removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ov::testing {

struct OtherVolume {
  std::optional<std::filesystem::path> path;
  OtherVolume() {
    std::error_code ec;
    if (!std::filesystem::is_directory("/dev/shm", ec)) return;
    std::string tmpl = "/dev/shm/ov-cleanup-XXXXXX";
    if (::mkdtemp(tmpl.data())) path = std::filesystem::path(tmpl);
  }
  ~OtherVolume() {
    std::error_code ec;
    if (path) std::filesystem::remove_all(*path, ec);
  }
  OtherVolume(const OtherVolume&) = delete;
  OtherVolume& operator=(const OtherVolume&) = delete;
};

}  // namespace ov::testing
