// One engine operation as a plain function, so command bodies can be given a fake engine.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace ov {

using EngineCall = std::function<JsonResult(const std::string& operation, Json args)>;

// "info" with {}: the engine's value unchanged.
JsonResult runtime_info_with(const EngineCall& call);
// "install" with {"gamePath": the stored text, unchecked}: the engine's value unchanged.
JsonResult install_client_with(const EngineCall& call, const std::string& game_path);

}  // namespace ov
