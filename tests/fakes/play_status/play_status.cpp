// The Play screen's word on a running game as the launcher of the account that runs this reads
// it, and the engine's record of that game's launch, in a process of that account: the tests run
// it as the accounts they make, beside a game client of the account's own (a process named as the
// client is). What the arguments ask, in order:
//   status          the game status the page reads every few seconds: a line "phase: <phase>",
//                   the status's message as it is (its lines, the commands it tells among them),
//                   and a line "=== end"
//   record <phase>  the engine's record of the client's launch at that phase, written as the
//                   engine writes it into its launch records' folder: "recorded <pid>", or
//                   "recorded none" without a client of this account
// The launch records' folder is the one the per-user data folder holds (LOCALAPPDATA, else
// XDG_DATA_HOME, else ~/.local/share); the engine's log goes to the data folder the launcher
// opens (OMBREVALE_DATA_DIR names one elsewhere). A data folder that is refused answers
// "refused <the line>" and ends with 1.
#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "core/json/json.h"
#include "game/game_status.h"
#include "launch_records.h"
#include "platform/data_folder/data_folder.h"
#include "platform/known_folders.h"
#include "platform/process_table.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using ov::Json;
  const ov::EnvLookup env = ov::process_env;
  auto processes = ov::make_procfs_process_source();
  std::optional<ov::engine::LaunchRecordWriter> writer;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "status") {
      const Json status = ov::read_game_status(*processes, ov::launch_records(env, false));
      say("phase: " + status.value("phase", std::string()));
      say(status.value("message", std::string()));
      say("=== end");
    } else if (step == "record" && i + 1 < argc) {
      const std::string phase = argv[++i];
      if (!writer) {
        auto opened = ov::open_launcher_data_folder(env, false, ov::local_app_data(env));
        if (auto* refused = std::get_if<ov::StartRefusal>(&opened)) {
          say("refused " + refused->line);
          return 1;
        }
        writer.emplace(std::get<ov::DataFolder>(std::move(opened)), false);
      }
      std::optional<int> pid;
      for (const auto& process :
           processes->processes_named(ov::kGameClientProcessName, ov::ProcessDetail::ListOnly)) {
        if (ov::runs_as_this_user(process)) pid = process.pid;
      }
      if (pid)
        writer->write(Json{{"gamePid", *pid}, {"message", "Joining the server"}, {"phase", phase}});
      say("recorded " + (pid ? std::to_string(*pid) : std::string("none")));
    } else {
      say("unknown " + step);
      return 2;
    }
  }
  return 0;
}
