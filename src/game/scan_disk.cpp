#include "game/scan_disk.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ov {
namespace fs = std::filesystem;

namespace {

std::string device_number(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The queue's flag of a block device's sysfs folder. A partition has no queue of its own;
// the disk it belongs to, its parent folder, does.
std::optional<bool> queue_rotational(const fs::path& device_dir) {
  for (const fs::path& dir : {device_dir, device_dir / ".."}) {
    std::ifstream in(dir / "queue" / "rotational");
    char flag = 0;
    if (in >> flag) return flag == '1';
  }
  return std::nullopt;
}

// The source a mount table line names for the file system with this device number, when it
// is a device under /dev.
std::optional<std::string> mount_source(const fs::path& mountinfo, const std::string& number) {
  std::ifstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    if (parts.size() < 3 || parts[2] != number) continue;
    // Optional fields end at a lone "-", followed by the type and the source.
    for (size_t i = 6; i + 2 < parts.size(); ++i) {
      if (parts[i] != "-") continue;
      if (parts[i + 2].rfind("/dev/", 0) == 0) return parts[i + 2];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

bool device_is_rotational(dev_t device, const fs::path& sys_root, const fs::path& mountinfo) {
  const std::string number = device_number(device);
  if (auto flag = queue_rotational(sys_root / "dev" / "block" / number)) return *flag;
  auto source = mount_source(mountinfo, number);
  if (!source) return false;
  // /dev/mapper names and the like are links to the kernel's own device name.
  std::error_code ec;
  fs::path resolved = fs::canonical(*source, ec);
  std::string name = (ec ? fs::path(*source) : resolved).filename().string();
  return queue_rotational(sys_root / "class" / "block" / name).value_or(false);
}

bool on_rotational_disk(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  return device_is_rotational(st.st_dev, "/sys", "/proc/self/mountinfo");
}

}  // namespace ov
