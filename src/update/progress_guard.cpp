#include "update/progress_guard.h"

#include <string>

namespace ov {

void emit_update_progress(const UpdateEmitter& emitter, std::string_view message) {
  if (!emitter) return;
  try {
    emitter(kUpdateProgressEvent, Json{{"active", true}, {"message", std::string(message)}});
  } catch (...) {
    // The page may be gone; the update goes on without it.
  }
}

void emit_update_idle(UpdateEmitter emitter) {
  if (!emitter) return;
  try {
    emitter(kUpdateProgressEvent, Json{{"active", false}});
  } catch (...) {
    // Same as above; this also runs while an exception unwinds.
  }
}

}  // namespace ov
