#include "runtime/engine_bridge.h"

#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "core/file_io.h"
#include "core/json/json.h"
#include "core/paths.h"
#include "core/player_texts.h"
#include "core/spawn.h"
#include "core/utf8.h"
#include "platform/known_folders.h"
#include "platform/waiter.h"
#include "runtime/channel.h"
#include "runtime/engine_image.h"

#ifndef OV_SERVICE_API_BASE
#define OV_SERVICE_API_BASE "https://api.ombrevale.com.vn"
#endif

namespace ov {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::atomic<uint64_t> g_last_request_id{0};

}  // namespace

std::string engine_no_room_text(const fs::path& folder) {
  return texts::fill_text(texts::kEngineNoRoom, {{"path", path_text_lossy(folder)}});
}

std::chrono::seconds engine_deadline(std::string_view operation) {
  return operation == "install" || operation == "launch" ? 3600s : 90s;
}

uint64_t next_request_id(int64_t now_ns) {
  uint64_t wanted = now_ns > 0 ? static_cast<uint64_t>(now_ns) : 0;
  uint64_t last = g_last_request_id.load();
  while (true) {
    uint64_t id = wanted > last ? wanted : last + 1;
    if (g_last_request_id.compare_exchange_weak(last, id)) return id;
  }
}

BridgeContext default_bridge_context(fs::path data_root) {
  BridgeContext c;
  c.data_root = std::move(data_root);
  c.image = carried_engine_image;
  c.exe_path = [] { return current_exe_path(); };
  c.test_channel = [] { return is_test_channel(); };
  c.emit_progress = [](const Json&) {};
  c.now = [] { return std::chrono::steady_clock::now(); };
  c.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  c.system_now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  c.launcher_pid = ::getpid();
  c.api_base = OV_SERVICE_API_BASE;
  return c;
}

namespace {

// Decides a call from the response bytes; nullopt when they do not parse (the file stays).
JsonResult decide_response(const std::string& bytes, const fs::path& response_path) {
  auto parsed = ov::json::parse(bytes);
  if (!parsed.ok()) return fail(parsed.error());
  ::unlink(response_path.c_str());
  const Json& value = parsed.value();
  if (value.is_object()) {
    auto ok = value.find("ok");
    if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) {
      auto v = value.find("value");
      return v == value.end() ? Json() : *v;
    }
    auto error = value.find("error");
    if (error != value.end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail(texts::kEngineFailed);
}

// The response when one is there: decided, or refused unread when it is too large (it is
// removed: nothing of it will ever be read).
std::optional<JsonResult> take_response(const fs::path& response_path) {
  LimitedRead read = read_file_limited(response_path, kEngineResponseLimit);
  if (read.too_large) {
    ::unlink(response_path.c_str());
    return JsonResult(fail(texts::kEngineAnswerTooLarge));
  }
  if (!read.ok) return std::nullopt;
  return decide_response(read.bytes, response_path);
}

}  // namespace

JsonResult call_engine(EngineSlot& slot_lock, const BridgeContext& context,
                       const std::string& operation, Json args) {
  auto guard = slot_lock.lock();
  if (guard.poisoned()) return fail(std::string(kPoisonedLockText));
  std::optional<EngineProcess>& slot = *guard;
  if (auto started = ensure_engine(slot, context); !started.ok()) return fail(started.error());

  const fs::path bridge = slot->bridge_dir;
  const std::string id = std::to_string(next_request_id(context.system_now_ns()));
  const std::string response_name = id + ".response";
  const fs::path response_path = bridge / response_name;
  const fs::path progress_path = bridge / "progress.json";

  // Woken as soon as the engine puts its response or progress in place, or ends; the timed
  // pass stays as the floor, and as the whole rhythm when notification is unavailable.
  Waiter waiter;
  const bool notified =
      context.notify && waiter.add_folder_entries(bridge, [&](std::string_view name) {
        return name == response_name || name == "progress.json";
      });
  if (notified) (void)waiter.add_process(slot->pid);

  Json request = Json::object();
  request["args"] = std::move(args);
  request["operation"] = operation;
  // Compact, with "args" before "operation" (the keys sort that way).
  std::string text = request.dump();
  if (auto written =
          put_file_in_place(bridge / (id + ".pending"), bridge / (id + ".request"), text);
      !written.ok())
    return fail(written.error());

  const auto deadline = context.now() + engine_deadline(operation);
  std::string last_progress;
  while (true) {
    if (auto answer = take_response(response_path)) return std::move(*answer);
    LimitedRead progress = read_file_limited(progress_path, kEngineProgressLimit);
    if (progress.ok && is_valid_utf8(progress.bytes) && progress.bytes != last_progress) {
      auto value = ov::json::parse(progress.bytes);
      if (value.ok() && context.emit_progress) context.emit_progress(value.value());
      last_progress = std::move(progress.bytes);
    }
    auto state = ov::test_child(slot->pid);
    if (!state.running) {
      // The engine may have answered just before it ended: look once more.
      if (auto answer = take_response(response_path)) return std::move(*answer);
      slot.reset();
      return fail(texts::kEngineExited);
    }
    if (context.now() >= deadline) return fail(texts::kEngineTimeout);
    if (notified) {
      waiter.wait(kEnginePollPeriod);
    } else {
      context.sleep(kEnginePollPeriod);
    }
  }
}

}  // namespace ov
