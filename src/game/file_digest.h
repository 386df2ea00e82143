// File digests and the verified move used to take files into the quarantine and back.
#pragma once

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

inline constexpr const char* kFileChangedDuringBackup =
    "File changed during backup; original retained";

struct MoveOptions {
  // false: never replace anything at the destination (a file, a folder or a link, dangling
  // or not); the move fails with "File exists" instead.
  bool replace = true;
  // Runs on the flushed copy before the digests are compared (cross-volume moves only).
  std::function<void(const std::filesystem::path& copy)> after_copy;
};

// Moves source to destination: a rename on one volume; across volumes a copy to a temporary
// name beside the destination, flushed and compared by digest with the source before it is
// renamed into place and the source removed. A failed or changed copy leaves no file at the
// destination and the source where it was. The destination's folder must exist.
Status move_with_backup(const std::filesystem::path& source,
                        const std::filesystem::path& destination, const MoveOptions& options = {});

}  // namespace ov
