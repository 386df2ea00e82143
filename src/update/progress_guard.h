// The "native-update-progress" event and the guard that pairs every progress event with exactly
// one idle event, however the update run ends.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace ov {

inline constexpr std::string_view kUpdateProgressEvent = "native-update-progress";

// Sends one page event; a failure to send is the emitter's affair.
using UpdateEmitter = std::function<void(std::string_view name, Json payload)>;

// Sends {"active": true, "message": message}; a failure to send is ignored.
void emit_update_progress(const UpdateEmitter& emitter, std::string_view message);
// Sends {"active": false} and releases the emitter; a failure to send is ignored.
void emit_update_idle(UpdateEmitter emitter);

// Holds its own copy of the emitter; releasing it (or dropping it, also while an exception
// unwinds) sends the idle event once.
class UpdateProgressGuard {
 public:
  explicit UpdateProgressGuard(UpdateEmitter emitter) : emitter_(std::move(emitter)) {}
  UpdateProgressGuard(const UpdateProgressGuard&) = delete;
  UpdateProgressGuard& operator=(const UpdateProgressGuard&) = delete;
  ~UpdateProgressGuard() { release(); }

  void release() {
    if (!emitter_) return;
    emit_update_idle(std::exchange(emitter_, nullptr));
  }

 private:
  UpdateEmitter emitter_;
};

}  // namespace ov
