// Temporary body until play sessions are recorded.
#include "activity/commands.h"

namespace ov {

void run_activity_loop(AppState&) {}

}  // namespace ov
