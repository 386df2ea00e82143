// Alone in its object file, so that a test launcher can link another version in its place.
#include "core/launcher_version.h"

#ifndef OV_LAUNCHER_VERSION
#error "OV_LAUNCHER_VERSION must give the launcher's version"
#endif

namespace ov {

std::string_view launcher_version() {
  return OV_LAUNCHER_VERSION;
}

}  // namespace ov
