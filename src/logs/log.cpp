#include "logs/log.h"

#include "platform/own_folder.h"

namespace ov {

void append_log_line(AppState& state, std::string_view message) {
  auto hold = lock_or_throw(state.logLock);
  // The log, and what stands at its names, by the data folder's rule (own_folder.h).
  append_data_log(state.dataRoot, message);
}

}  // namespace ov
