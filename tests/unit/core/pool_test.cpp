#include "core/pool.h"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fakes/waits.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

// Collects task answers; each answer is recorded with how often its task answered.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<uint64_t, JsonResult>> got;
  std::condition_variable changed;

  // key tells the answers apart; the task number is not known before spawn_task returns.
  std::function<void(JsonResult)> sink(uint64_t key) {
    return [this, key](JsonResult r) {
      std::lock_guard<std::mutex> lock(mutex);
      got.emplace_back(key, std::move(r));
      changed.notify_all();
    };
  }
  void wait_for(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return got.size() >= n; }));
  }
};

struct NonStd {};

PoolOptions options_with(size_t max_threads, std::chrono::milliseconds keep_alive = 10s) {
  PoolOptions options;
  options.max_threads = max_threads;
  options.keep_alive = keep_alive;
  return options;
}

TEST(Pool, TaskNumbersAndPanicTexts) {
  BlockingPool pool;
  struct Case {
    std::function<JsonResult()> body;
    bool ok;
    std::string text;  // error text with N standing for the task number
  };
  const std::vector<Case> cases = {
      {[] {
         return JsonResult(Json{{"a", 1}});
       },
       true, ""},
      {[] { return JsonResult(fail("body refused")); }, false, "body refused"},
      {[]() -> JsonResult { throw std::runtime_error("boom"); }, false,
       "task N panicked with message \"boom\""},
      {[]() -> JsonResult { throw std::runtime_error("say \"hi\"\n\\ \x01"); }, false,
       "task N panicked with message \"say \\\"hi\\\"\\n\\\\ \\u{1}\""},
      {[]() -> JsonResult { throw NonStd{}; }, false, "task N panicked"},
  };
  Answers answers;
  std::vector<uint64_t> numbers(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    numbers[i] = pool.spawn_task(cases[i].body, answers.sink(i));
    EXPECT_EQ(numbers[i], i + 1);
  }
  answers.wait_for(cases.size());
  pool.shutdown();
  ASSERT_EQ(answers.got.size(), cases.size());  // exactly once each
  for (auto& [index, result] : answers.got) {
    const Case& c = cases[index];
    const uint64_t task = numbers[index];
    ASSERT_EQ(result.ok(), c.ok) << task;
    if (c.ok) {
      EXPECT_EQ(result.value(), (Json{{"a", 1}}));
    } else {
      std::string expected = c.text;
      if (auto at = expected.find('N'); at != std::string::npos && expected.starts_with("task")) {
        expected.replace(at, 1, std::to_string(task));
      }
      EXPECT_EQ(result.error(), expected);
    }
  }
}

TEST(Pool, LongJobsOverlap) {
  BlockingPool pool;
  std::barrier meet(2);
  Answers answers;
  auto body = [&] {
    meet.arrive_and_wait();  // returns only when both jobs are running at once
    return JsonResult(Json(true));
  };
  pool.spawn_task(body, answers.sink(1));
  pool.spawn_task(body, answers.sink(2));
  answers.wait_for(2);
  EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(Pool, JobsBeyondCapWaitInsteadOfMakingThreads) {
  BlockingPool pool(options_with(2));
  std::latch release(1);
  std::latch both_running(2);
  std::latch rest_done(3);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.submit([&] {
                      both_running.count_down();
                      release.wait();
                    })
                    .ok());
  }
  both_running.wait();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { rest_done.count_down(); }).ok());
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(pool.queued_count(), 3u);
  release.count_down();
  rest_done.wait();
  EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(Pool, QueueIsServedInArrivalOrder) {
  BlockingPool pool(options_with(1));
  std::latch running(1), release(1), all_done(5);
  std::vector<int> order;  // touched by the single worker only
  ASSERT_TRUE(pool.submit([&] {
                    running.count_down();
                    release.wait();
                  })
                  .ok());
  running.wait();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.submit([&, i] {
                      order.push_back(i);
                      all_done.count_down();
                    })
                    .ok());
  }
  release.count_down();
  all_done.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Pool, ThreadStartFailureAnswersTheTask) {
  PoolOptions options;
  options.start_thread = [](std::function<void()>) -> Status {
    return fail("OS can't spawn worker thread: Resource temporarily unavailable (os error 11)");
  };
  BlockingPool pool(options);
  Answers answers;
  bool ran = false;
  pool.spawn_task(
      [&] {
        ran = true;
        return JsonResult(Json(1));
      },
      answers.sink(1));
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].second.error(),
            "OS can't spawn worker thread: Resource temporarily unavailable (os error 11)");
  EXPECT_FALSE(ran);
  EXPECT_FALSE(pool.submit([] {}).ok());
  EXPECT_EQ(pool.queued_count(), 0u);
}

TEST(Pool, ShutdownCancelsQueuedTasksAndRefusesNewOnes) {
  BlockingPool pool(options_with(1));
  std::latch running(1), release(1);
  Answers answers;
  pool.spawn_task(
      [&] {
        running.count_down();
        release.wait();
        return JsonResult(Json(1));
      },
      answers.sink(1));
  running.wait();
  EXPECT_EQ(pool.spawn_task([] { return JsonResult(Json(2)); }, answers.sink(2)), 2u);
  std::thread stopper([&] { pool.shutdown(); });
  answers.wait_for(1);  // the queued task is cancelled at once
  EXPECT_EQ(answers.got[0].first, 2u);
  EXPECT_EQ(answers.got[0].second.error(), "task 2 was cancelled");
  release.count_down();
  stopper.join();  // shutdown waited for the running job
  ASSERT_EQ(answers.got.size(), 2u);
  EXPECT_TRUE(answers.got[1].second.ok());
  pool.spawn_task([] { return JsonResult(Json(3)); }, answers.sink(3));
  ASSERT_EQ(answers.got.size(), 3u);
  EXPECT_EQ(answers.got[2].second.error(), "task 3 was cancelled");
  EXPECT_FALSE(pool.submit([] {}).ok());
}

// A real wait: the point is that an idle worker thread really ends.
TEST(Pool, IdleThreadsEnd) {
  BlockingPool pool(options_with(4, 20ms));
  std::promise<void> done;
  ASSERT_TRUE(pool.submit([&] { done.set_value(); }).ok());
  done.get_future().wait();
  testing::wait_until([&] { return pool.thread_count() == 0; });
  EXPECT_EQ(pool.thread_count(), 0u);
  // And a new job makes a new one.
  std::promise<void> again;
  ASSERT_TRUE(pool.submit([&] { again.set_value(); }).ok());
  again.get_future().wait();
}

}  // namespace
}  // namespace ov
