// The speed_test command: the measurement wired to the running launcher.
#include "speedtest/commands.h"
#include "app/engine_process.h"
#include "runtime/call_engine.h"
#include "speedtest/speed_test.h"

namespace ov {

JsonResult cmd_speed_test(AppState& state, const Json&) {
  SpeedTestServices services;
  services.call_engine = [&state](const std::string& operation, Json args) {
    return call_engine(state, operation, std::move(args));
  };
  return run_speed_test(services);
}

}  // namespace ov
