// File digests and the verified move used to take files into the quarantine and back.
#pragma once

#include <fcntl.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/result.h"

namespace ov {

using FileDigest = std::array<std::uint8_t, 32>;

// The SHA-256 of the file's whole contents, streamed through one 64 KiB buffer. The error is the
// system's text for the open or the read, without the path; anything but a regular file is
// refused at once (a FIFO is never waited on, a device never read without end).
Result<FileDigest> sha256_file(const std::filesystem::path& path);

struct MoveOptions {
  // false: never replace anything at the destination (a file, a folder or a link, dangling
  // or not); the move fails with "File exists" instead.
  bool replace = true;
  // Runs on the flushed copy before the digests are compared (cross-volume moves only); the
  // copy is named as the destination is (relative to its open folder where one is given).
  std::function<void(const std::filesystem::path& copy)> after_copy;
};

// A file named relative to a folder open as `dir`, so that what is moved is what lies in the
// folder that was checked, even when a link takes that folder's name afterwards. With AT_FDCWD
// the name is an ordinary path.
struct FileAt {
  int dir = AT_FDCWD;
  std::filesystem::path name;
};

// Moves source to destination: a rename on one volume; across volumes a copy to a temporary
// name beside the destination, flushed and compared by digest with the source before it is
// renamed into place and the source removed. A failed or changed copy leaves no file at the
// destination and the source where it was. The destination's folder must exist.
// A source that is a link is never followed: a rename moves the link itself, a copy refuses it.
Status move_with_backup(const FileAt& source, const FileAt& destination,
                        const MoveOptions& options = {});
inline Status move_with_backup(const std::filesystem::path& source,
                               const std::filesystem::path& destination,
                               const MoveOptions& options = {}) {
  return move_with_backup(FileAt{AT_FDCWD, source}, FileAt{AT_FDCWD, destination}, options);
}

}  // namespace ov
