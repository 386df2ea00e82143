// Graphics adapters and their 3D load, from /sys/class/drm and, for NVIDIA's driver, nvidia-smi.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/result.h"
#include "platform/tool_runner.h"

namespace ov {

class GpuQueries {
 public:
  virtual ~GpuQueries() = default;
  // The adapters' names: a text for one adapter, a list of texts for several, null when there
  // is none or the query failed.
  virtual Json query_names() = 0;
  // The summed busy percentage of the adapters that report one, capped at 100; null when none
  // reports it or the query failed.
  virtual Json query_usage() = 0;
};

// Reads <drm_root>/card<N>/device/...; names come from the device's own product_name, else
// from `lspci -mm -s <slot>`, else from its vendor and device ids. The load adds AMD's
// gpu_busy_percent of each adapter and the utilisation nvidia-smi reports for each NVIDIA
// adapter. A query that takes longer than `time_limit` counts as failed.
std::shared_ptr<GpuQueries> make_sysfs_gpu_queries(
    std::filesystem::path drm_root, std::shared_ptr<ToolRunner> runner,
    std::chrono::milliseconds time_limit = std::chrono::seconds(10));

}  // namespace ov
