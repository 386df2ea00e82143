#include "runtime/engine_bridge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "core/file_io.h"
#include "core/json/json.h"
#include "core/os_error.h"
#include "core/sha256.h"
#include "core/spawn.h"
#include "core/utf8.h"
#include "platform/known_folders.h"
#include "runtime/channel.h"
#include "runtime/engine_image.h"

#ifndef OV_SERVICE_API_BASE
#define OV_SERVICE_API_BASE "https://api.ombrevale.com.vn"
#endif

namespace ov {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

Status make_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

std::atomic<uint64_t> g_last_request_id{0};

}  // namespace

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

Status ensure_engine(std::optional<EngineProcess>& slot, const BridgeContext& context) {
  if (slot) {
    auto state = ov::test_child(slot->pid);
    if (state.running) return {};
    // Exited, or a test that fails (a pid that is no longer our child): start afresh.
    slot.reset();
  }

  std::string_view image = context.image();
  std::string digest = sha256_hex(image);
  fs::path engine_dir = context.data_root / "runtime" / digest.substr(0, 16);
  if (auto made = make_folders(engine_dir); !made.ok()) return made;
  fs::path engine_path = engine_dir / "OmbrevaleEngine.exe";
  auto existing = read_whole_file(engine_path);
  if (!existing || sha256_hex(*existing) != digest) {
    fs::path pending = engine_dir / "OmbrevaleEngine.pending";
    if (auto written = write_whole_file(pending, image, 0755); !written.ok()) return written;
    ::chmod(pending.c_str(), 0755);
    if (std::rename(pending.c_str(), engine_path.c_str()) != 0) return fail(last_os_error_text());
  }
  struct stat st {};
  if (::stat(engine_path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) == 0) {
    ::chmod(engine_path.c_str(), 0755);
  }

  auto exe = context.exe_path();
  if (!exe.ok()) return fail(exe.error());
  fs::path channel_file = exe->parent_path() / "test-channel.json";
  struct stat cst {};
  if (::stat(channel_file.c_str(), &cst) != 0 || !S_ISREG(cst.st_mode)) {
    channel_file = context.data_root / "test-channel.json";
  }

  fs::path bridge = context.data_root / ("bridge-" + std::to_string(context.launcher_pid));
  if (auto made = make_folders(bridge); !made.ok()) return made;
  ::unlink((bridge / "stop").c_str());

  ov::SpawnSpec spec;
  spec.program = engine_path;
  spec.args = {"--ov-native-bridge", utf8_lossy(bridge.string())};
  if (context.test_channel()) {
    spec.env_changes["OV_LAUNCHER_CHANNEL"] = "TEST";
    spec.env_changes["OV_TEST_CHANNEL_FILE"] = channel_file.string();
  } else {
    spec.env_changes["OV_LAUNCHER_CHANNEL"] = std::nullopt;
    spec.env_changes["OV_TEST_CHANNEL_FILE"] = std::nullopt;
    spec.env_changes["OV_NATIVE_API_BASE"] = context.api_base;
  }
  spec.env_changes["OV_NATIVE_BRIDGE_ROOT"] = context.data_root.string();
  auto pid = ov::spawn_hidden(spec);
  if (!pid.ok()) return fail(pid.error());
  slot.emplace(pid.value(), bridge);
  return {};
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
  return fail(kEngineFailedText);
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
  Json request = Json::object();
  request["args"] = std::move(args);
  request["operation"] = operation;
  // Compact, with "args" before "operation" (the keys sort that way).
  std::string text = request.dump();
  fs::path pending = bridge / (id + ".pending");
  if (auto written = write_whole_file(pending, text, 0644); !written.ok())
    return fail(written.error());
  if (std::rename(pending.c_str(), (bridge / (id + ".request")).c_str()) != 0) {
    return fail(last_os_error_text());
  }

  const auto deadline = context.now() + engine_deadline(operation);
  const fs::path response_path = bridge / (id + ".response");
  const fs::path progress_path = bridge / "progress.json";
  std::string last_progress;
  while (true) {
    if (auto bytes = read_whole_file(response_path)) return decide_response(*bytes, response_path);
    if (auto progress = read_whole_file(progress_path)) {
      if (is_valid_utf8(*progress) && *progress != last_progress) {
        auto value = ov::json::parse(*progress);
        if (value.ok() && context.emit_progress) context.emit_progress(value.value());
        last_progress = *progress;
      }
    }
    auto state = ov::test_child(slot->pid);
    if (!state.running) {
      // The engine may have answered just before it ended: look once more.
      if (auto bytes = read_whole_file(response_path))
        return decide_response(*bytes, response_path);
      slot.reset();
      return fail(kEngineExitedText);
    }
    if (context.now() >= deadline) return fail(kEngineTimeoutText);
    context.sleep(100ms);
  }
}

}  // namespace ov
