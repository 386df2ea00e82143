// The launcher's version (three numbers, "2.4.1" style), given by the build: the project's version
// in CMakeLists.txt is its one source, for the launcher, the engine and the page alike.
#pragma once

#include <string_view>

namespace ov {

std::string_view launcher_version();

}  // namespace ov
