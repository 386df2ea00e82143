// The launcher's start as far as its data folder, in a process of its own: it chooses, makes,
// judges and sweeps the data folder from its environment as the launcher does at start, and says
// what came of it. The tests run it as the accounts they make, as a player starts the launcher.
//
// Options: --test-channel (the test channel's folders); --records (once the data folder opens,
// the engine's launch records' folder is made as the engine makes it, and what came of it said).
// Output: "opened <folder>" (status 0), then with --records "records <folder>" or
// "records refused: <why>"; or "refused", the refusal's line for the error stream, a line
// "=== window" and its window's text (status 1).
#include <cstdio>
#include <string>
#include <variant>

#include "platform/data_folder/data_folder.h"
#include "platform/known_folders.h"

int main(int argc, char** argv) {
  bool test_channel = false;
  bool records = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    test_channel = test_channel || arg == "--test-channel";
    records = records || arg == "--records";
  }
  const ov::EnvLookup env = ov::process_env;
  auto opened = ov::open_launcher_data_folder(env, test_channel, ov::local_app_data(env));
  if (auto* data = std::get_if<ov::DataFolder>(&opened)) {
    std::printf("opened %s\n", data->told().c_str());
    if (records) {
      auto made = ov::open_launch_records(env, test_channel, ov::WhenMissing::Make);
      if (made.ok()) {
        std::printf("records %s\n", made.value().told().c_str());
      } else {
        std::printf("records refused: %s\n", made.error().c_str());
      }
    }
    return 0;
  }
  const auto& refused = std::get<ov::StartRefusal>(opened);
  std::printf("refused\n%s\n=== window\n%s\n", refused.line.c_str(), refused.text.c_str());
  return 1;
}
