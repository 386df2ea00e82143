#include "platform/system_snapshot.h"

#include <cmath>

namespace ov {

SystemSnapshot::SystemSnapshot()
    : SystemSnapshot(make_procfs_process_source(), make_linux_system_reader()) {}

SystemSnapshot::SystemSnapshot(std::shared_ptr<ProcessSource> processes,
                               std::shared_ptr<SystemReader> reader)
    : process_source_(std::move(processes)),
      reader_(std::move(reader)),
      last_cpu_(reader_->cpu_times()),
      cpu_usage_(std::nan("")) {}

void SystemSnapshot::refresh_processes(ProcessDetail detail) {
  processes_ = process_source_->list_processes(detail);
}

void SystemSnapshot::refresh_cpu_and_memory() {
  auto now = reader_->cpu_times();
  cpu_usage_ = (now && last_cpu_) ? cpu_usage_percent(*last_cpu_, *now) : std::nan("");
  if (now) last_cpu_ = now;
  memory_ = reader_->memory();
}

std::optional<std::string> SystemSnapshot::cpu_name() {
  if (!cpu_name_) cpu_name_ = reader_->cpu_name();
  return *cpu_name_;
}

std::vector<DiskInfo> SystemSnapshot::list_disks() const {
  return reader_->disks();
}

std::optional<std::string> SystemSnapshot::os_name() const {
  return reader_->os_name();
}

}  // namespace ov
