// One sample of the machine's state that several commands share and refresh in place.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.h"
#include "platform/system_reader.h"

namespace ov {

class SystemSnapshot {
 public:
  // Reads the running system; the processor times are sampled now, so the first usage figure
  // covers the time since creation.
  SystemSnapshot();
  SystemSnapshot(std::shared_ptr<ProcessSource> processes, std::shared_ptr<SystemReader> reader);

  // Replaces the process table with the processes running now (ended ones leave it).
  void refresh_processes(ProcessDetail detail);
  const std::vector<ProcessInfo>& processes() const { return processes_; }

  // Samples processor usage (since the previous sample) and the memory figures.
  void refresh_cpu_and_memory();
  // Percent; NaN when unknown.
  double cpu_usage() const { return cpu_usage_; }
  const std::optional<MemoryFigures>& memory() const { return memory_; }
  // Read once: the brand does not change while the program runs.
  std::optional<std::string> cpu_name();

  // Asked afresh on each call; the disk list is not kept.
  std::vector<DiskInfo> list_disks() const;
  std::optional<std::string> os_name() const;

  ProcessSource& process_source() { return *process_source_; }

 private:
  std::shared_ptr<ProcessSource> process_source_;
  std::shared_ptr<SystemReader> reader_;
  std::vector<ProcessInfo> processes_;
  std::optional<CpuTimes> last_cpu_;
  double cpu_usage_;
  std::optional<MemoryFigures> memory_;
  std::optional<std::optional<std::string>> cpu_name_;
};

}  // namespace ov
