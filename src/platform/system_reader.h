// Machine-wide figures: processor, memory, disks and the operating system's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// Cumulative processor time over all processors, in clock ticks since boot.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

struct MemoryFigures {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

struct DiskInfo {
  std::string mount_point;
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

class SystemReader {
 public:
  virtual ~SystemReader() = default;
  // The first logical processor's brand text ("" when it names none); nullopt when no
  // processor is listed.
  virtual std::optional<std::string> cpu_name() = 0;
  virtual std::optional<CpuTimes> cpu_times() = 0;
  virtual std::optional<MemoryFigures> memory() = 0;
  // Mounted disks in mount order, pseudo file systems left out.
  virtual std::vector<DiskInfo> disks() = 0;
  // The operating system's product name; nullopt when it cannot be read.
  virtual std::optional<std::string> os_name() = 0;
};

// Reads <root>/proc/cpuinfo, /proc/stat, /proc/meminfo, /proc/self/mounts and
// /etc/os-release (then /usr/lib/os-release); disk space comes from statvfs on the mount points
// as the running system sees them. Tests pass a fixture folder as the root.
std::shared_ptr<SystemReader> make_linux_system_reader(std::filesystem::path root = "/");

// Total and available bytes of the file system mounted at a point; nullopt when unknown.
using DiskSpaceQuery = std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(
    const std::string& mount_point)>;
std::shared_ptr<SystemReader> make_linux_system_reader(std::filesystem::path root,
                                                       DiskSpaceQuery space);

// Processor usage in percent between two samples; NaN when no time passed.
double cpu_usage_percent(const CpuTimes& before, const CpuTimes& after);

// PRETTY_NAME of an os-release text, unquoted; nullopt when absent.
std::optional<std::string> os_release_pretty_name(const std::string& text);

// The mount table's escapes (\040 for a space, …) decoded.
std::string decode_mount_field(const std::string& field);

}  // namespace ov
