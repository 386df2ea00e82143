#include "platform/gpu_info.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "core/file_io.h"
#include "core/utf8.h"

namespace ov {
namespace {

// A sysfs attribute is at most one page; the bound keeps a planted fixture or device small.
constexpr uint64_t kAttributeLimit = 64 << 10;

namespace fs = std::filesystem;

// card0, card1, … in number order; connectors (card0-DP-1) and render nodes are not adapters.
std::vector<fs::path> adapter_folders(const fs::path& drm_root) {
  std::vector<std::pair<unsigned long, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(drm_root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= 4 || name.rfind("card", 0) != 0) continue;
    std::string digits = name.substr(4);
    if (!all_ascii_digits(digits)) continue;
    found.emplace_back(std::stoul(digits), it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& [number, path] : found) out.push_back(path);
  return out;
}

std::string uevent_value(const fs::path& device, std::string_view key) {
  auto text = read_whole_file(device / "uevent", kAttributeLimit);
  if (!text) return {};
  std::istringstream lines(*text);
  std::string line;
  std::string prefix = std::string(key) + "=";
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) == 0) return trim_ascii_space(line.substr(prefix.size()));
  }
  return {};
}

// lspci -mm prints: 01:00.0 "VGA compatible controller" "Vendor" "Device" -r.. "Sub" "Sub"
std::vector<std::string> quoted_fields(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while ((i = line.find('"', i)) != std::string_view::npos) {
    auto close = line.find('"', i + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(line.substr(i + 1, close - i - 1));
    i = close + 1;
  }
  return out;
}

std::optional<long long> whole_number(std::string_view text) {
  std::string trimmed = trim_ascii_space(std::string(text));
  long long value = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (ec != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty())
    return std::nullopt;
  return value;
}

// `nvidia-smi --query-gpu=utilization.gpu,name --format=csv,noheader,nounits` prints one line
// per adapter: "37, NVIDIA GeForce RTX 3060". An adapter that cannot tell prints "[N/A]" and is
// left out; a missing tool, a driver that does not answer (non-zero exit) or a run past the
// limit gives nothing.
std::vector<long long> nvidia_utilisation(ToolRunner& runner, std::chrono::milliseconds limit) {
  std::vector<long long> out;
  auto ran = runner.run(
      "nvidia-smi", {"--query-gpu=utilization.gpu,name", "--format=csv,noheader,nounits"}, limit);
  if (!ran.ok() || ran->exit_code != 0) return out;
  std::istringstream lines(ran->out);
  std::string line;
  while (std::getline(lines, line)) {
    if (auto busy = whole_number(line.substr(0, line.find(',')))) out.push_back(*busy);
  }
  return out;
}

// Runs `query` on its own thread and gives up after `limit`: a sysfs read of a sleeping
// adapter or a hung helper tool must not keep the command's answer waiting.
Json with_time_limit(std::function<Json()> query, std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    Json value;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, query = std::move(query)] {
      Json value;
      try {
        value = query();
      } catch (...) {
        value = nullptr;
      }
      std::lock_guard lock(shared->mutex);
      shared->value = std::move(value);
      shared->done = true;
      shared->done_cv.notify_all();
    }).detach();
  } catch (...) {
    return nullptr;
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done_cv.wait_for(lock, limit, [&] { return shared->done; })) return nullptr;
  return shared->value;
}

class SysfsGpuQueries final : public GpuQueries {
 public:
  SysfsGpuQueries(fs::path root, std::shared_ptr<ToolRunner> runner,
                  std::chrono::milliseconds limit)
      : root_(std::move(root)), runner_(std::move(runner)), limit_(limit) {}

  Json query_names() override {
    return with_time_limit(
        [root = root_, runner = runner_, limit = limit_] {
          Json names = Json::array();
          for (const auto& card : adapter_folders(root)) {
            names.push_back(adapter_name(card / "device", *runner, limit));
          }
          if (names.empty()) return Json(nullptr);
          if (names.size() == 1) return names[0];
          return names;
        },
        limit_);
  }

  Json query_usage() override {
    return with_time_limit(
        [root = root_, runner = runner_, limit = limit_] {
          std::optional<long long> sum;
          auto add = [&sum](long long busy) { sum = sum.value_or(0) + busy; };
          // AMD's driver reports the load in sysfs; NVIDIA's only through its own tool.
          for (const auto& card : adapter_folders(root)) {
            auto text = read_whole_file(card / "device" / "gpu_busy_percent", kAttributeLimit);
            if (!text) continue;
            if (auto busy = whole_number(*text)) add(*busy);
          }
          for (long long busy : nvidia_utilisation(*runner, limit)) add(busy);
          if (!sum) return Json(nullptr);
          return Json(std::min<long long>(*sum, 100));
        },
        limit_);
  }

 private:
  static std::string adapter_name(const fs::path& device, ToolRunner& runner,
                                  std::chrono::milliseconds limit) {
    if (auto product = read_whole_file(device / "product_name", kAttributeLimit)) {
      std::string name = trim_ascii_space(*product);
      if (!name.empty()) return utf8_lossy(name);
    }
    std::string slot = uevent_value(device, "PCI_SLOT_NAME");
    if (!slot.empty()) {
      auto listed = runner.run("lspci", {"-mm", "-s", slot}, limit);
      if (listed.ok() && listed->exit_code == 0) {
        auto fields = quoted_fields(listed->out.substr(0, listed->out.find('\n')));
        if (fields.size() >= 3 && !fields[2].empty()) {
          return utf8_lossy(fields[1].empty() ? fields[2] : fields[1] + " " + fields[2]);
        }
      }
    }
    std::string vendor =
        trim_ascii_space(read_whole_file(device / "vendor", kAttributeLimit).value_or(""));
    std::string model =
        trim_ascii_space(read_whole_file(device / "device", kAttributeLimit).value_or(""));
    auto strip_hex = [](std::string id) { return id.rfind("0x", 0) == 0 ? id.substr(2) : id; };
    std::string driver = uevent_value(device, "DRIVER");
    std::string name = driver.empty() ? "Graphics adapter" : driver;
    if (!vendor.empty() && !model.empty()) {
      name += " [" + strip_hex(vendor) + ":" + strip_hex(model) + "]";
    }
    return utf8_lossy(name);
  }

  fs::path root_;
  std::shared_ptr<ToolRunner> runner_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<GpuQueries> make_sysfs_gpu_queries(fs::path drm_root,
                                                   std::shared_ptr<ToolRunner> runner,
                                                   std::chrono::milliseconds time_limit) {
  return std::make_shared<SysfsGpuQueries>(std::move(drm_root), std::move(runner), time_limit);
}

}  // namespace ov
