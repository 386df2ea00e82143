#include "runtime/engine_call.h"

namespace ov {

JsonResult runtime_info_with(const EngineCall& call) {
  return call("info", Json::object());
}

JsonResult install_client_with(const EngineCall& call, const std::string& game_path) {
  return call("install", Json{{"gamePath", game_path}});
}

}  // namespace ov
