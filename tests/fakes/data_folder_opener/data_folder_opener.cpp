// The launcher's start as far as its data folder, in a process of its own: it chooses, makes,
// judges and sweeps the data folder from its environment as the launcher does at start, and says
// what came of it. The tests run it as the accounts they make, as a player starts the launcher.
//
// Output: "opened <folder>" (status 0), or the refusal's line for the error stream, then its
// window's text, after "refused" (status 1).
#include <cstdio>
#include <string>
#include <variant>

#include "platform/data_folder/data_folder.h"
#include "platform/known_folders.h"

int main(int argc, char** argv) {
  const bool test_channel = argc > 1 && std::string(argv[1]) == "--test-channel";
  const ov::EnvLookup env = ov::process_env;
  auto opened = ov::open_launcher_data_folder(env, test_channel, ov::local_app_data(env));
  if (auto* data = std::get_if<ov::DataFolder>(&opened)) {
    std::printf("opened %s\n", data->told().c_str());
    return 0;
  }
  const auto& refused = std::get<ov::StartRefusal>(opened);
  std::printf("refused\n%s\n%s\n", refused.line.c_str(), refused.text.c_str());
  return 1;
}
