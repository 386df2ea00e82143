#include "main/testing.h"

#include <cstdlib>
#include <stdexcept>

namespace ov::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ov-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

AppServices quiet_services() {
  AppServices services;
  services.is_test_channel = [] { return false; };
  services.os_product_name = [] { return std::string(); };
  services.load_manifest = [](const std::string&) { return Status(); };
  services.run_activity_loop = [](AppState&) {};
  return services;
}

}  // namespace ov::testing
