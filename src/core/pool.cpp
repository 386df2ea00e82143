/*
 * Runs blocking jobs on detached threads that are started on demand up to max_threads and end
 * after keep_alive spent idle. All bookkeeping sits in one State behind one mutex. Each worker
 * holds a shared_ptr to that State, so it stays valid while threads finish, even after the
 * BlockingPool is gone. enqueue queues a job and either wakes an idle worker or reserves and
 * starts a new one. spawn_task wraps a body so its outcome reaches done once. shutdown cancels
 * what is still queued and waits on all_ended until the thread count is zero.
 */
#include "core/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/os_error.h"
#include "core/utf8.h"

namespace ov {

struct BlockingPool::State {
  struct Job {
    // Lets enqueue find this exact job again if no thread could be started for it.
    uint64_t id;
    std::function<void()> run;
    // Empty for plain submits; shutdown calls it for jobs that were queued but never ran.
    std::function<void()> cancel;
  };

  PoolOptions options;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_ended;
  std::deque<Job> queue;
  // Counts running workers plus ones enqueue has reserved whose start is still in flight, so
  // concurrent enqueues cannot overshoot max_threads.
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
  // Atomic because spawn_task takes task numbers without the mutex; next_job is only touched under
  // it.
  std::atomic<uint64_t> next_task{1};
  uint64_t next_job = 1;

  void worker_loop(const std::shared_ptr<State>& self);
};

namespace {

Status start_detached_thread(std::function<void()> run) {
  try {
    // std::thread reports a thread it cannot create by throwing std::system_error, turned here
    // into a failed Status.
    std::thread(std::move(run)).detach();
    return {};
  } catch (const std::system_error& e) {
    return fail("OS can't spawn worker thread: " + os_error_text(e.code()));
  }
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7F) {
      code = c;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      code = static_cast<unsigned char>(text[++i]);  // C1 control characters
    } else {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\u{";
    if (code >= 0x10) out += kHex[code >> 4];
    out += kHex[code & 0x0F];
    out += '}';
  }
}

}  // namespace

std::string panic_text(uint64_t task, const std::string* message) {
  std::string text = "task " + std::to_string(task) + " panicked";
  if (message != nullptr) {
    text += " with message \"";
    append_escaped(text, utf8_lossy(*message));
    text += '"';
  }
  return text;
}

void BlockingPool::State::worker_loop(const std::shared_ptr<State>& self) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    // wait_for returns false only when keep_alive passed with the queue still empty and no
    // shutdown, and then the worker ends. idle is raised around the wait so enqueue counts this
    // thread as available.
    if (queue.empty() && !stopping) {
      ++idle;
      const bool woke =
          work_ready.wait_for(lock, options.keep_alive, [&] { return !queue.empty() || stopping; });
      --idle;
      if (!woke) break;  // idle for too long
    }
    if (queue.empty()) break;  // stopping with nothing left
    Job job = std::move(queue.front());
    queue.pop_front();
    // The mutex is released while the job runs so others can enqueue and other workers can take
    // jobs.
    lock.unlock();
    try {
      job.run();
    } catch (...) {
      // Jobs catch their own failures; nothing may end a pool thread by an exception.
    }
    // Destroys the job's captured state before relocking, so those destructors never run while the
    // pool's mutex is held.
    job = {};
    lock.lock();
  }
  --threads;
  if (threads == 0) all_ended.notify_all();
  // `self` (held by the thread's function) keeps the state alive until the lock is released.
  (void)self;
}

BlockingPool::BlockingPool(PoolOptions options) : state_(std::make_shared<State>()) {
  if (!options.start_thread) options.start_thread = start_detached_thread;
  // A cap of zero would leave every job queued forever, so at least one thread is allowed.
  if (options.max_threads == 0) options.max_threads = 1;
  state_->options = std::move(options);
}

BlockingPool::~BlockingPool() {
  shutdown();
}

BlockingPool& BlockingPool::shared() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

Status BlockingPool::enqueue(std::function<void()> run, std::function<void()> cancel) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->stopping) return fail("the blocking pool is shut down");
  const uint64_t id = state_->next_job++;
  state_->queue.push_back({id, std::move(run), std::move(cancel)});
  // Each idle worker can take one job. With 2 idle and the queue now at 2, one is woken. With 2
  // idle and 3 queued, a thread is started if the cap allows.
  if (state_->queue.size() <= state_->idle) {
    state_->work_ready.notify_one();
    return {};
  }
  if (state_->threads >= state_->options.max_threads) return {};  // waits for a free thread
  // The slot is reserved under the lock, then start_thread runs unlocked so the new worker can
  // take the mutex at once.
  ++state_->threads;
  auto self = state_;
  lock.unlock();
  Status started = state_->options.start_thread([self] { self->worker_loop(self); });
  if (started) return {};
  // Starting failed: give back the reserved slot and wake shutdown in case it waits for zero
  // threads.
  lock.lock();
  --state_->threads;
  if (state_->threads == 0) state_->all_ended.notify_all();
  // With other workers alive the job simply waits for one of them; with none it would wait
  // forever, so take it back and refuse it.
  if (state_->threads > 0) return {};
  auto it = std::find_if(state_->queue.begin(), state_->queue.end(),
                         [id](const State::Job& job) { return job.id == id; });
  if (it == state_->queue.end()) return {};  // a worker started meanwhile already took it
  state_->queue.erase(it);
  return started;
}

uint64_t BlockingPool::spawn_task(std::function<JsonResult()> body,
                                  std::function<void(JsonResult)> done) {
  const uint64_t task = state_->next_task.fetch_add(1);
  // Shared by the run and cancel wrappers; answer moves the callback out and clears it, so only
  // the first call delivers.
  auto finish = std::make_shared<std::function<void(JsonResult)>>(std::move(done));
  auto answer = [finish](JsonResult result) {
    auto callback = std::move(*finish);
    *finish = nullptr;
    if (!callback) return;
    try {
      callback(std::move(result));
    } catch (...) {
      // The answer's receiver failed; there is nobody left to tell.
    }
  };
  // An exception from body becomes a panic_text failure, with what() as the message for
  // std::exception and no message otherwise.
  auto run = [task, body = std::move(body), answer]() mutable {
    std::optional<JsonResult> result;
    try {
      result.emplace(body());
    } catch (const std::exception& e) {
      const std::string message = e.what();
      result.emplace(fail(panic_text(task, &message)));
    } catch (...) {
      result.emplace(fail(panic_text(task, nullptr)));
    }
    answer(std::move(*result));
  };
  auto cancel = [task, answer] { answer(fail("task " + std::to_string(task) + " was cancelled")); };
  // cancel is copied, not moved, because it is still needed below if queuing fails.
  Status queued = enqueue(std::move(run), cancel);
  if (!queued) {
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      stopping = state_->stopping;
    }
    // enqueue fails either because the pool is shut down, reported as cancelled, or because no
    // thread could start, reported with that error.
    if (stopping) {
      cancel();
    } else {
      answer(fail(queued.error()));
    }
  }
  return task;
}

Status BlockingPool::submit(std::function<void()> job) {
  return enqueue(std::move(job), nullptr);
}

void BlockingPool::shutdown() {
  std::deque<State::Job> cancelled;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    // Jobs are taken out under the lock but cancelled after it is released, since cancel callbacks
    // run user code; notify_all lets sleeping workers see stopping and exit.
    cancelled.swap(state_->queue);
    state_->work_ready.notify_all();
  }
  for (auto& job : cancelled) {
    if (job.cancel) job.cancel();
  }
  std::unique_lock<std::mutex> lock(state_->mutex);
  // A second call finds the queue empty and returns once threads is zero.
  state_->all_ended.wait(lock, [&] { return state_->threads == 0; });
}

// The counts are snapshots that can change as soon as the lock is released.
size_t BlockingPool::thread_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->threads;
}

size_t BlockingPool::idle_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->idle;
}

size_t BlockingPool::queued_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->queue.size();
}

}  // namespace ov
