// The engine image the launcher carries.
#pragma once

#include <string_view>

namespace ov {

std::string_view carried_engine_image();

}  // namespace ov
