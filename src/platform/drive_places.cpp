/*
 * Finds which drive a folder lies on and whether that drive is mounted now, using the path itself,
 * fstab text and the live mount state. fstab_entries parses fstab text into entries.
 * drive_places_on matches a path against udisks2's media folders and those entries, outermost
 * first. unmounted_drive_place walks that list for a drive that is absent, using the first missing
 * folder that missing_way finds. drive_device resolves a place to its device node, loop_image_of
 * reads from sysfs the image file behind a loop device, and udev_encoded writes labels the way
 * /dev/disk names them.
 */
#include "platform/drive_places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/ascii.h"
#include "core/file_io.h"
#include "platform/mount_owners.h"

namespace ov {

namespace fs = std::filesystem;

namespace {

// Parts below the root, dropping the empty part a trailing slash leaves, so "/media/a/" and
// "/media/a" both give {"media", "a"} and "/" gives none.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) out.push_back(part.string());
  }
  return out;
}

// Whether `above` is `path` or a folder on its way, part by part.
bool at_or_above(const fs::path& above, const fs::path& path) {
  const auto outer = components(above);
  const auto inner = components(path);
  // Parts are compared whole, so /mnt/us is not above /mnt/usb.
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// Whether a drive is mounted on the folder `path` now; true where that cannot be told, so that
// nothing is refused on a guess.
bool mount_point_now(const fs::path& path) {
  // AT_NO_AUTOMOUNT keeps the check from triggering an automount, and AT_SYMLINK_NOFOLLOW looks at
  // a link itself rather than its target.
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS,
              &sx) != 0)
    return true;
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Where the filesystem does not report the mount-root attribute, a folder on a different device
  // from its parent is taken as mounted.
  struct stat here {};
  struct stat holder {};
  if (::lstat(path.c_str(), &here) != 0 || ::lstat(path.parent_path().c_str(), &holder) != 0)
    return true;
  return here.st_dev != holder.st_dev;
}

std::string first_line(const fs::path& file) {
  const LimitedRead read = read_file_limited(file, 8192);
  if (!read.ok) return {};
  // With no newline, find gives npos and the whole text is kept; a failed read gives an empty
  // string.
  return read.bytes.substr(0, read.bytes.find('\n'));
}

// A value of fstab's NAME=value spec, without the double quotes libmount allows round it.
std::string spec_value(std::string_view spec, std::string_view key) {
  // Callers have already checked that spec starts with key, so this only drops it: UUID="ab-12"
  // gives ab-12, while a lone quote is kept.
  std::string_view value = spec.substr(key.size());
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace

std::vector<FstabEntry> fstab_entries(std::string_view fstab) {
  std::vector<FstabEntry> out;
  while (!fstab.empty()) {
    const size_t end = fstab.find('\n');
    const std::string_view line = fstab.substr(0, end);
    // A last line with no newline is consumed whole, which ends the loop.
    fstab.remove_prefix(end == std::string_view::npos ? fstab.size() : end + 1);
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < line.size();) {
      const size_t start = line.find_first_not_of(" \t", at);
      if (start == std::string_view::npos) break;
      const size_t stop = std::min(line.find_first_of(" \t", start), line.size());
      fields.push_back(line.substr(start, stop - start));
      at = stop;
    }
    // Fields are runs of text between spaces and tabs; comment lines and lines with fewer than
    // three fields are skipped.
    if (fields.size() < 3 || fields[0].starts_with('#')) continue;
    fs::path at = fs::path(mount_table_unescaped(fields[1])).lexically_normal();
    // Mount points that are not absolute after unescaping, such as "none", and swap lines give no
    // entry.
    if (!at.is_absolute() || fields[2] == "swap") continue;
    // This drops the empty part a trailing slash leaves, so "/mnt/usb/" becomes "/mnt/usb"; "/" is
    // left as it is.
    if (!at.has_filename() && at.has_relative_path()) at = at.parent_path();
    out.push_back(FstabEntry{mount_table_unescaped(fields[0]), at, std::string(fields[2])});
  }
  return out;
}

std::vector<DrivePlace> drive_places_on(const fs::path& path,
                                        const std::vector<FstabEntry>& fstab) {
  std::vector<DrivePlace> places;
  // For /run/media/ann/USB/photos the parts are run, media, ann, USB, photos, giving the place
  // /run/media/ann/USB with drive "USB".
  const auto parts = components(path);
  // udisks2 mounts a drive for the account signed in at /media/<account>/<drive> (Debian,
  // Ubuntu) or /run/media/<account>/<drive> (Fedora, Arch …).
  if (parts.size() >= 3 && parts[0] == "media")
    places.push_back({fs::path("/media") / parts[1] / parts[2], parts[2], false});
  if (parts.size() >= 4 && parts[0] == "run" && parts[1] == "media")
    places.push_back({fs::path("/run/media") / parts[2] / parts[3], parts[3], false});
  for (const FstabEntry& entry : fstab) {
    // The root entry is skipped because every path lies below it.
    if (components(entry.mount_point).empty() || !at_or_above(entry.mount_point, path)) continue;
    // fstab's line says more of the drive than udisks2's folder does.
    std::erase_if(places, [&](const DrivePlace& p) { return p.at == entry.mount_point; });
    places.push_back({entry.mount_point, entry.spec, true});
  }
  // The sort is stable, so the outermost place comes first and places of equal depth keep their
  // order.
  std::stable_sort(places.begin(), places.end(), [](const DrivePlace& a, const DrivePlace& b) {
    return components(a.at).size() < components(b.at).size();
  });
  return places;
}

std::optional<DrivePlace> unmounted_drive_place(const fs::path& folder,
                                                const fs::path& first_missing,
                                                const std::vector<FstabEntry>& fstab) {
  for (const DrivePlace& place : drive_places_on(folder, fstab)) {
    // The drive's folder is missing: nothing is mounted there.
    if (at_or_above(first_missing, place.at)) return place;
    // A mount point fstab names that holds no drive now: what is made in it lies on the disk
    // below. (udisks2 makes its folders as it mounts and removes them as it unmounts.)
    if (place.in_fstab && !mount_point_now(place.at)) return place;
  }
  return std::nullopt;
}

std::optional<MissingWay> missing_way(const fs::path& folder) {
  fs::path existing = folder.lexically_normal();
  if (!existing.has_filename() && existing.has_relative_path()) existing = existing.parent_path();
  std::vector<fs::path> missing;
  // The loop climbs while stat fails with ENOENT and records names from the deepest up. Any other
  // error, or running out of parents, gives no result.
  for (struct stat st{}; ::stat(existing.c_str(), &st) != 0;) {
    if (errno != ENOENT || !existing.has_relative_path()) return std::nullopt;
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  // The folder already exists.
  if (missing.empty()) return std::nullopt;
  char real[PATH_MAX];
  if (::realpath(existing.c_str(), real) == nullptr) return std::nullopt;
  // For /mnt/usb/a/b with only /mnt existing, missing is {b, a, usb}, the first field is /mnt/usb,
  // and whole grows from /mnt to /mnt/usb/a/b. Both paths are built on the ancestor with its links
  // resolved.
  MissingWay way{fs::path(real) / missing.back(), fs::path(real)};
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) way.whole /= *it;
  return way;
}

std::optional<std::string> drive_device(const DrivePlace& place, const fs::path& dev) {
  std::vector<fs::path> candidates;
  const fs::path disk = dev / "disk";
  if (!place.in_fstab) {
    // A udisks2 folder is named after the drive's label or its UUID, so both links are tried in
    // that order.
    candidates = {disk / "by-label" / udev_encoded(place.drive), disk / "by-uuid" / place.drive};
  } else {
    const std::string& spec = place.drive;
    if (spec.starts_with("/dev/")) {
      // A spec such as /dev/sdb1 becomes dev/sdb1. Spec forms not handled here leave no candidates
      // and give nullopt.
      candidates = {dev / spec.substr(5)};
    } else if (spec.starts_with("UUID=")) {
      candidates = {disk / "by-uuid" / spec_value(spec, "UUID=")};
    } else if (spec.starts_with("LABEL=")) {
      candidates = {disk / "by-label" / udev_encoded(spec_value(spec, "LABEL="))};
    } else if (spec.starts_with("PARTUUID=")) {
      candidates = {disk / "by-partuuid" / spec_value(spec, "PARTUUID=")};
    } else if (spec.starts_with("PARTLABEL=")) {
      candidates = {disk / "by-partlabel" / udev_encoded(spec_value(spec, "PARTLABEL="))};
    }
  }
  for (const fs::path& candidate : candidates) {
    // An empty, "." or ".." name would resolve to a by-* folder or its parent rather than to a
    // device link.
    if (candidate.filename().empty() || candidate.filename() == "." || candidate.filename() == "..")
      continue;
    char real[PATH_MAX];
    // realpath follows the link to the device node, and the first candidate that resolves is the
    // one used.
    if (::realpath(candidate.c_str(), real) != nullptr) return std::string(real);
  }
  return std::nullopt;
}

std::optional<LoopImage> loop_image_of(std::string_view device, const fs::path& sys) {
  constexpr std::string_view kLoop = "/dev/loop";
  if (!device.starts_with(kLoop) || !canonical_decimal(device.substr(kLoop.size())))
    return std::nullopt;
  // substr(5) drops "/dev/", so /dev/loop3 reads sys/block/loop3/loop.
  const fs::path loop = sys / "block" / std::string(device.substr(5)) / "loop";
  // Only loop devices set to detach themselves on last close are taken.
  if (first_line(loop / "autoclear") != "1") return std::nullopt;
  LoopImage image{first_line(loop / "backing_file")};
  struct stat st {};
  if (!fs::path(image.image).is_absolute() || ::stat(image.image.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  // When canonical_decimal gives no value, the offset or size limit is 0.
  image.offset = canonical_decimal(first_line(loop / "offset")).value_or(0);
  image.size_limit = canonical_decimal(first_line(loop / "sizelimit")).value_or(0);
  return image;
}

// Letters, digits and #+-.:=@_ are kept, and every other byte becomes \x with two lowercase hex
// digits, so "My Disk" gives "My\x20Disk".
std::string udev_encoded(std::string_view label) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  const auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (size_t i = 0; i < label.size();) {
    const auto c = static_cast<unsigned char>(label[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("#+-.:=@_").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A whole UTF-8 sequence stays as it is.
    size_t length = 0;
    // A lead byte sets the sequence length. The sequence is kept only if all of it fits in label
    // and every following byte has the form 10xxxxxx.
    if (c >= 0xc2 && c < 0xe0) length = 2;
    if (c >= 0xe0 && c < 0xf0) length = 3;
    if (c >= 0xf0 && c < 0xf5) length = 4;
    bool sequence = length > 0 && i + length <= label.size();
    for (size_t k = 1; sequence && k < length; ++k)
      sequence = (static_cast<unsigned char>(label[i + k]) & 0xc0) == 0x80;
    if (sequence) {
      out.append(label.substr(i, length));
      i += length;
      continue;
    }
    escape(c);
    ++i;
  }
  return out;
}

}  // namespace ov
