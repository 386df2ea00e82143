// Whole-file reads and plain writes with the system's error text on failure.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ov {

// The file's bytes. A folder, a missing file or a failed read gives the system error text
// (no path in it). Opened without blocking, so a FIFO without a writer reads as empty.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A read that never holds more than max_bytes: the size is checked before reading and the read
// stops one byte past the limit, so a file that grows meanwhile (or a link to an endless device)
// costs at most max_bytes + 1 of memory. Relative names are taken in the folder open as dirfd.
struct LimitedRead {
  bool ok = false;
  bool too_large = false;  // the file holds more than max_bytes; bytes is empty
  std::string bytes;
  std::string error;  // the system error text when it could not be read
};
LimitedRead read_file_limited(int dirfd, const std::filesystem::path& name, uint64_t max_bytes);
inline LimitedRead read_file_limited(const std::filesystem::path& path, uint64_t max_bytes) {
  return read_file_limited(AT_FDCWD, path, max_bytes);
}

// Writes all of `size` bytes to an open descriptor, repeating interrupted and partial writes;
// a write that makes no progress fails with "failed to write whole buffer".
Status write_all(int fd, const char* data, size_t size);

// Creates or truncates the file and writes all of `bytes`; the system error text on failure,
// a failed close included. Not durable: callers that must survive a crash use
// write_file_durably. Follows a link at the name: only for places the player chose.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                        mode_t mode = 0644);

// Creates the file afresh for writing, for names in the program's own folders: whatever stands
// at the name (a file, a symbolic or hard link, a pipe) is removed first and the new file is
// created exclusively, so nothing is ever written through a planted link. A folder at the name
// fails with the system's text. The descriptor is the caller's to close.
Result<int> create_file_replacing(int dirfd, const std::filesystem::path& name, mode_t mode);
inline Result<int> create_file_replacing(const std::filesystem::path& path, mode_t mode) {
  return create_file_replacing(AT_FDCWD, path, mode);
}

// create_file_replacing, then all of `bytes`; a failed close is reported.
Status write_file_replacing(int dirfd, const std::filesystem::path& name, std::string_view bytes,
                            mode_t mode = 0644);
inline Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode = 0644) {
  return write_file_replacing(AT_FDCWD, path, bytes, mode);
}

}  // namespace ov
