// Calls a command through the dispatcher and waits for its one answer.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>

#include "app/testing.h"
#include "core/settings_record.h"
#include "fakes/platform/temp_files.h"
#include "fakes/waits.h"
#include "main/dispatch.h"

namespace ov {
// Readable failure output for records.
inline void PrintTo(const Settings& s, std::ostream* os) {
  *os << write_settings_compact(s);
}
}  // namespace ov

namespace ov::testing {

struct Answer {
  JsonResult result = Json(nullptr);
  bool answered = false;
  bool on_calling_thread = false;
};

inline Answer call(AppState& state, const std::string& name, Json payload = Json::object(),
                   bool bytes_payload = false) {
  auto promise = std::make_shared<std::promise<JsonResult>>();
  auto future = promise->get_future();
  const auto caller = std::this_thread::get_id();
  auto same_thread = std::make_shared<bool>(false);
  dispatch(state, Invocation{name, std::move(payload),
                             [promise, caller, same_thread](JsonResult r) {
                               *same_thread = std::this_thread::get_id() == caller;
                               promise->set_value(std::move(r));
                             },
                             bytes_payload});
  Answer answer;
  if (future.wait_for(kPatience) != std::future_status::ready) return answer;
  answer.result = future.get();
  answer.answered = true;
  answer.on_calling_thread = *same_thread;
  return answer;
}

inline std::string error_of(const Answer& a) {
  return a.result.ok() ? "<ok>" : a.result.error();
}

}  // namespace ov::testing
