// The answer of a command whose body is still being built.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace ov {

inline JsonResult not_available(std::string_view command) {
  return fail("Command " + std::string(command) + " is not available in this build");
}

}  // namespace ov
