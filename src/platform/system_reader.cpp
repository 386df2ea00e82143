#include "platform/system_reader.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "core/ascii.h"
#include "core/file_io.h"
#include "core/utf8.h"

namespace ov {
namespace {

// The kernel's texts read here stay far below this even on machines with hundreds of cores or
// mounts; the bound keeps a fixture tree's stand-in from growing without end.
constexpr uint64_t kSystemTextLimit = 16 << 20;

namespace fs = std::filesystem;

using SpaceQuery = DiskSpaceQuery;

// File systems that hold no user data; they would only crowd the disk list.
bool is_pseudo_file_system(const std::string& type) {
  static const std::set<std::string> kPseudo = {
      "autofs", "binfmt_misc", "bpf",      "cgroup",      "cgroup2",        "configfs",  "debugfs",
      "devpts", "devtmpfs",    "efivarfs", "fusectl",     "hugetlbfs",      "mqueue",    "nsfs",
      "proc",   "pstore",      "ramfs",    "rpc_pipefs",  "securityfs",     "selinuxfs", "squashfs",
      "sysfs",  "tmpfs",       "tracefs",  "fuse.portal", "fuse.gvfsd-fuse"};
  return kPseudo.count(type) > 0;
}

bool is_system_mount_point(const std::string& mount_point) {
  for (const char* prefix : {"/proc", "/sys", "/dev", "/run"}) {
    std::string p = prefix;
    if (mount_point == p || mount_point.rfind(p + "/", 0) == 0) {
      // Removable media are mounted under /run/media.
      return !(p == "/run" && mount_point.rfind("/run/media/", 0) == 0);
    }
  }
  return false;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> statvfs_space(const std::string& mount) {
  struct statvfs st {};
  if (statvfs(mount.c_str(), &st) != 0) return std::nullopt;
  std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  return std::make_pair(static_cast<std::uint64_t>(st.f_blocks) * unit,
                        static_cast<std::uint64_t>(st.f_bavail) * unit);
}

class LinuxSystemReader final : public SystemReader {
 public:
  LinuxSystemReader(fs::path root, SpaceQuery space) : root_(std::move(root)), space_(space) {}

  std::optional<std::string> cpu_name() override {
    auto text = read_whole_file(root_ / "proc/cpuinfo", kSystemTextLimit);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    bool any_processor = false;
    std::optional<std::string> brand;
    while (std::getline(lines, line)) {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = trim_ascii_space(line.substr(0, colon));
      if (key == "processor") any_processor = true;
      if (key == "model name" && !brand) brand = trim_ascii_space(line.substr(colon + 1));
    }
    if (!any_processor) return std::nullopt;
    return utf8_lossy(brand.value_or(""));
  }

  std::optional<CpuTimes> cpu_times() override {
    auto text = read_whole_file(root_ / "proc/stat", kSystemTextLimit);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("cpu ", 0) != 0) continue;
      std::istringstream fields(line.substr(4));
      // user nice system idle iowait irq softirq steal (guest time is inside user already)
      std::uint64_t value[8] = {};
      int count = 0;
      while (count < 8 && (fields >> value[count])) ++count;
      if (count < 4) return std::nullopt;
      CpuTimes out;
      for (int i = 0; i < count; ++i) out.total += value[i];
      std::uint64_t idle = value[3] + (count > 4 ? value[4] : 0);
      out.busy = out.total - idle;
      return out;
    }
    return std::nullopt;
  }

  std::optional<MemoryFigures> memory() override {
    auto text = read_whole_file(root_ / "proc/meminfo", kSystemTextLimit);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    std::optional<std::uint64_t> total, available;
    std::uint64_t free_kib = 0, buffers = 0, cached = 0;
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      if (!(fields >> key >> kib)) continue;
      if (key == "MemTotal:") total = kib;
      if (key == "MemAvailable:") available = kib;
      if (key == "MemFree:") free_kib = kib;
      if (key == "Buffers:") buffers = kib;
      if (key == "Cached:") cached = kib;
    }
    if (!total) return std::nullopt;
    // Kernels before 3.14 have no MemAvailable; free + buffers + cache is the old estimate.
    std::uint64_t avail = available.value_or(free_kib + buffers + cached);
    return MemoryFigures{*total * 1024, std::min(avail, *total) * 1024};
  }

  std::vector<DiskInfo> disks() override {
    std::vector<DiskInfo> out;
    auto text = read_whole_file(root_ / "proc/self/mounts", kSystemTextLimit);
    if (!text) return out;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string device, mount_field, type;
      if (!(fields >> device >> mount_field >> type)) continue;
      std::string mount_point = decode_mount_field(mount_field);
      if (is_pseudo_file_system(type) || is_system_mount_point(mount_point)) continue;
      auto space = space_(mount_point);
      if (!space || space->first == 0) continue;
      // A later mount on the same point hides the earlier one.
      std::erase_if(out, [&](const DiskInfo& d) { return d.mount_point == mount_point; });
      out.push_back(DiskInfo{utf8_lossy(mount_point), space->first, space->second});
    }
    return out;
  }

  std::optional<std::string> os_name() override {
    for (const char* path : {"etc/os-release", "usr/lib/os-release"}) {
      if (auto text = read_whole_file(root_ / path, kSystemTextLimit))
        return os_release_pretty_name(*text);
    }
    return std::nullopt;
  }

 private:
  fs::path root_;
  SpaceQuery space_;
};

}  // namespace

std::shared_ptr<SystemReader> make_linux_system_reader(fs::path root) {
  return std::make_shared<LinuxSystemReader>(std::move(root), statvfs_space);
}

std::shared_ptr<SystemReader> make_linux_system_reader(fs::path root, DiskSpaceQuery space) {
  return std::make_shared<LinuxSystemReader>(std::move(root), std::move(space));
}

double cpu_usage_percent(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total || after.busy < before.busy) return std::nan("");
  double busy = static_cast<double>(after.busy - before.busy);
  double total = static_cast<double>(after.total - before.total);
  return std::min(100.0, busy / total * 100.0);
}

std::optional<std::string> os_release_pretty_name(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string raw = trim_ascii_space(line.substr(12));
    std::string value;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      char quote = raw.front();
      for (std::size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
        // Double-quoted values follow shell rules: a backslash keeps the next character.
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value.push_back(raw[i]);
      }
    } else {
      value = raw;
    }
    return utf8_lossy(value);
  }
  return std::nullopt;
}

std::string decode_mount_field(const std::string& field) {
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
        is_octal(field[i + 2]) && is_octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace ov
