#include "bridge_loop.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "engine_files.h"

namespace ov::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::chrono::seconds operation_deadline(const std::string& operation) {
  return operation == "install" || operation == "launch" ? 3600s : 90s;
}

std::optional<uint64_t> request_id_of(const std::string& name) {
  const std::string suffix = ".request";
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
  std::string digits = name.substr(0, name.size() - suffix.size());
  if (digits.size() > 19) return std::nullopt;
  uint64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  return id;
}

void write_progress(const fs::path& bridge_dir, const Json& value) {
  (void)put_file_in_place(bridge_dir / "progress.json", value.dump());
}

namespace {

void respond(const fs::path& dir, uint64_t id, const JsonResult& result) {
  Json response = result.ok() ? Json{{"ok", true}, {"value", result.value()}}
                              : Json{{"error", result.error()}, {"ok", false}};
  (void)put_file_in_place(dir / (std::to_string(id) + ".response"), response.dump());
}

struct Job {
  uint64_t id;
  fs::path claimed;
};

}  // namespace

int run_bridge(const fs::path& dir, BridgeHooks hooks) {
  // Shared with the detached worker, which may still wait on them when the loop returns:
  // destroying a condition variable with a waiter blocks, so the worker keeps them alive.
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
  };
  auto shared = std::make_shared<Shared>();
  std::mutex& mutex = shared->mutex;
  std::condition_variable& wake = shared->wake;
  std::deque<Job>& queue = shared->queue;

  // Operations run one at a time on a worker so the loop keeps watching for "stop".
  std::thread worker([shared, dir, hooks] {
    std::mutex& mutex = shared->mutex;
    std::condition_variable& wake = shared->wake;
    std::deque<Job>& queue = shared->queue;
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return !queue.empty(); });
        job = queue.front();
        queue.pop_front();
      }
      auto text = read_whole_file(job.claimed);
      JsonResult result = fail("Invalid request");
      if (text) {
        auto request = ov::json::parse(*text);
        if (request.ok() && request->is_object() && request->contains("operation") &&
            (*request)["operation"].is_string()) {
          std::string operation = (*request)["operation"];
          Json args = request->value("args", Json::object());
          // A request older than its deadline has been given up by the launcher: it is never
          // run late (an old launch or install must not happen after a restart).
          int64_t age = hooks.now_ns() - static_cast<int64_t>(job.id);
          if (age >
              std::chrono::duration_cast<std::chrono::nanoseconds>(operation_deadline(operation))
                  .count()) {
            fs::path expired = job.claimed;
            expired.replace_extension("expired");
            std::rename(job.claimed.c_str(), expired.c_str());
            continue;
          }
          try {
            result = hooks.run(operation, args);
          } catch (const std::exception& e) {
            result = fail(std::string("Engine operation failed: ") + e.what());
          }
        }
      }
      respond(dir, job.id, result);
      ::unlink(job.claimed.c_str());
    }
  });
  worker.detach();

  while (true) {
    std::error_code ec;
    if (fs::exists(dir / "stop", ec)) return 0;
    if (hooks.launcher_alive && !hooks.launcher_alive()) return 0;
    if (hooks.tick) hooks.tick();

    std::vector<std::pair<uint64_t, std::string>> found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (auto id = request_id_of(name)) found.emplace_back(*id, name);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [id, name] : found) {
      // Claiming by rename: a request is taken exactly once, even across engine restarts.
      fs::path claimed = dir / (std::to_string(id) + ".claimed");
      if (std::rename((dir / name).c_str(), claimed.c_str()) != 0) continue;
      std::lock_guard lock(mutex);
      queue.push_back({id, claimed});
      wake.notify_one();
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace ov::engine
