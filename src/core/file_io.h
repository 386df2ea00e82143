// Whole-file reads and plain writes with the system's error text on failure.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ov {

// The file's bytes. A folder, a missing file or a failed read gives the system error text
// (no path in it). Opened without blocking, so a FIFO without a writer reads as empty.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes all of `size` bytes to an open descriptor, repeating interrupted and partial writes;
// a write that makes no progress fails with "failed to write whole buffer".
Status write_all(int fd, const char* data, size_t size);

// Creates or truncates the file and writes all of `bytes`; the system error text on failure,
// a failed close included. Not durable: callers that must survive a crash use
// write_file_durably.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                        mode_t mode = 0644);

}  // namespace ov
