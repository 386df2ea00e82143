#include "main/services.h"

#include "activity/commands.h"
#include "game/commands.h"
#include "platform/system_reader.h"
#include "runtime/commands.h"

namespace ov {
namespace {

SystemSnapshot full_snapshot() {
  SystemSnapshot snapshot;
  snapshot.refresh_processes(ProcessDetail::WithMemory);
  snapshot.refresh_cpu_and_memory();
  (void)snapshot.cpu_name();
  return snapshot;
}

std::string os_product_name() {
  auto name = make_linux_system_reader()->os_name();
  return name ? *name : std::string();
}

}  // namespace

AppServices default_services() {
  AppServices services;
  services.is_test_channel = is_test_channel;
  services.os_product_name = os_product_name;
  services.load_manifest = check_manifest_file;
  services.take_system_snapshot = full_snapshot;
  services.run_activity_loop = run_activity_loop;
  return services;
}

}  // namespace ov
