#include "app/testing.h"

namespace ov::testing {

AppServices quiet_services() {
  AppServices services;
  services.is_test_channel = [] { return false; };
  services.os_product_name = [] { return std::string(); };
  services.load_manifest = [](const std::string&) { return Status(); };
  services.run_activity_loop = [](AppState&) {};
  return services;
}

}  // namespace ov::testing
