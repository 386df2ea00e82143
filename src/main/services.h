// The real neighbouring services for AppState, as the launcher runs them.
#pragma once

#include "app/app_state.h"

namespace ov {

AppServices default_services();

}  // namespace ov
