// The elastic blocking pool: threads are made on demand up to a cap, end after a while idle,
// and jobs beyond the cap wait their turn in arrival order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace ov {

struct PoolOptions {
  size_t max_threads = 512;
  std::chrono::milliseconds keep_alive{10000};
  // Starts one worker thread running `run`. Tests inject a failing one.
  std::function<Status(std::function<void()> run)> start_thread;
};

class BlockingPool {
 public:
  explicit BlockingPool(PoolOptions options = {});
  // Shuts down: queued jobs are cancelled, running ones are waited for.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // The program's one pool; never destroyed, so detached work never meets static destructors.
  static BlockingPool& shared();

  // Runs body on the pool and hands its outcome to done, exactly once, on the pool thread (or
  // on the caller's thread when the job cannot be started). Returns the task's number.
  // An exception escaping body becomes "task N panicked with message \"...\"" (or
  // "task N panicked"); a job that never runs gets "task N was cancelled" or the reason no
  // thread could be started.
  uint64_t spawn_task(std::function<JsonResult()> body, std::function<void(JsonResult)> done);

  // A plain job. Exceptions it lets out are swallowed (they must not end the process).
  Status submit(std::function<void()> job);

  // Cancels queued jobs, refuses new ones and waits for running jobs to end.
  void shutdown();

  size_t thread_count() const;
  size_t idle_count() const;
  size_t queued_count() const;

 private:
  struct State;
  Status enqueue(std::function<void()> run, std::function<void()> cancel);
  std::shared_ptr<State> state_;
};

// "task N panicked with message \"...\"": the message in double quotes, special characters escaped.
std::string panic_text(uint64_t task, const std::string* message);

}  // namespace ov
