// Whole-file reads and plain writes with the system's error text on failure.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ov {

// The one way the program opens a data file to read it. The open never blocks and never takes
// a terminal, so a FIFO or a device at the name cannot hold the caller up; the type is then
// taken from the open descriptor itself, and anything but a regular file is refused: a folder
// with the system's "Is a directory", anything else (a FIFO, a device, a socket) with "Invalid
// argument". `extra_flags` adds open flags such as O_NOFOLLOW. Returns the descriptor, in
// blocking mode again, or -errno; `size` receives the file's size. The caller closes it.
int open_regular_file(int dirfd, const std::filesystem::path& name, int extra_flags = 0,
                      uint64_t* size = nullptr);

// A read that never holds more than max_bytes: opened by open_regular_file, the size is checked
// before reading and the read stops one byte past the limit, so a file that grows meanwhile
// costs at most max_bytes + 1 of memory. Relative names are taken in the folder open as dirfd.
// Every caller states the limit its record sensibly needs and treats a refusal or a file over
// the limit as it treats a missing or unreadable one.
struct LimitedRead {
  bool ok = false;
  bool too_large = false;  // the file holds more than max_bytes; bytes is empty
  std::string bytes;
  std::string error;  // the system error text when it could not be read ("File too large" when
                      // too_large)
};
// `extra_flags` as for open_regular_file (O_NOFOLLOW where a link at the name must not count).
LimitedRead read_file_limited(int dirfd, const std::filesystem::path& name, uint64_t max_bytes,
                              int extra_flags = 0);
inline LimitedRead read_file_limited(const std::filesystem::path& path, uint64_t max_bytes) {
  return read_file_limited(AT_FDCWD, path, max_bytes);
}
// The same read of a file the caller opened with open_regular_file, for a caller that checks the
// open file itself (its owner, its mode) before reading it: what is checked is what is read.
// The descriptor stays the caller's to close.
LimitedRead read_open_file_limited(int fd, uint64_t max_bytes);

// read_file_limited as one result: the bytes, or the system error text; a file over the limit
// gives "File too large (os error 27)".
Result<std::string> read_whole_file(const std::filesystem::path& path, uint64_t max_bytes);

// Passes a whole regular file, opened by open_regular_file, to `piece` one buffer at a time, for
// hashes and copies that must not hold the file in memory. The first failing piece ends it.
using FilePiece = std::function<Status(std::string_view piece)>;
Status stream_regular_file(int dirfd, const std::filesystem::path& name, const FilePiece& piece,
                           int extra_flags = 0);
inline Status stream_regular_file(const std::filesystem::path& path, const FilePiece& piece,
                                  int extra_flags = 0) {
  return stream_regular_file(AT_FDCWD, path, piece, extra_flags);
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

// Removes `name` in the folder only while it is still the file open as `fd` (a file this
// program made and could not complete), never an entry put there since.
void remove_own_file(int dirfd, const std::filesystem::path& name, int fd);

// create_file_replacing, then all of `bytes`; a failed close is reported. A file that could not
// be written whole is removed again: it takes back the room it took.
Status write_file_replacing(int dirfd, const std::filesystem::path& name, std::string_view bytes,
                            mode_t mode = 0644);
inline Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode = 0644) {
  return write_file_replacing(AT_FDCWD, path, bytes, mode);
}

// A file shared with another process, put in place whole: written afresh under `temporary`
// (write_file_replacing), then renamed to `name` in the same folder. Whatever fails, the
// temporary file is gone and `name` is as it was.
Status put_file_in_place(int dirfd, const std::filesystem::path& temporary,
                         const std::filesystem::path& name, std::string_view bytes,
                         mode_t mode = 0644);
inline Status put_file_in_place(const std::filesystem::path& temporary,
                                const std::filesystem::path& path, std::string_view bytes,
                                mode_t mode = 0644) {
  return put_file_in_place(AT_FDCWD, temporary, path, bytes, mode);
}

// Renames `from` in the folder open as `from_dir` to `to` in the folder open as `to_dir`, never
// over an entry there: 0, EEXIST when the name is taken, or the system's error. Where the file
// system cannot promise that in one step (NFS, some FUSE drives), the entry is renamed after a
// look finds the name free, which holds where only the player's own programs write the folder:
// never by a second link, which for a moment would give the file two names.
int rename_never_replacing(int from_dir, const std::filesystem::path& from, int to_dir,
                           const std::filesystem::path& to);

}  // namespace ov
