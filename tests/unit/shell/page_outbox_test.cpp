#include "shell/page_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ov::shell {
namespace {

PageItem answer(int n) {
  return PageAnswer{nullptr, "a" + std::to_string(n)};
}
PageItem event(int n) {
  return PageEvent{"e" + std::to_string(n), "{}"};
}

std::string label(const PageItem& item) {
  if (const auto* a = std::get_if<PageAnswer>(&item)) return a->text;
  return std::get<PageEvent>(item).name;
}

std::vector<std::string> flush(PageOutbox& box, bool can_answer, bool* waiting = nullptr) {
  std::vector<std::string> sent;
  const bool left = box.flush(can_answer, [&](PageItem& item) { sent.push_back(label(item)); });
  if (waiting != nullptr) *waiting = left;
  return sent;
}

// Outside a page message no answer may be made: the first one waits, and so does everything
// posted after it, events included, until a message's moment lets them all out in order.
TEST(PageOutbox, AnAnswerWaitsForAMessageAndWhatFollowsWaitsBehindIt) {
  PageOutbox box;
  box.post(event(1));
  box.post(answer(2));
  box.post(event(3));
  box.post(answer(4));
  bool waiting = false;
  EXPECT_EQ(flush(box, false, &waiting), std::vector<std::string>{"e1"});
  EXPECT_TRUE(waiting);
  box.post(event(5));
  EXPECT_EQ(flush(box, false, &waiting), std::vector<std::string>{});
  EXPECT_TRUE(waiting);
  EXPECT_EQ(flush(box, true, &waiting), (std::vector<std::string>{"a2", "e3", "a4", "e5"}));
  EXPECT_FALSE(waiting);
  EXPECT_EQ(flush(box, false, &waiting), std::vector<std::string>{});
  EXPECT_FALSE(waiting);
}

// One flush is asked for however many posts come before it starts; a post after it has
// started asks again.
TEST(PageOutbox, APostAsksForAFlushOnlyWhenNoneIsDue) {
  PageOutbox box;
  EXPECT_TRUE(box.post(event(1)));
  EXPECT_FALSE(box.post(answer(2)));
  EXPECT_FALSE(box.post(event(3)));
  box.flush_started();
  EXPECT_TRUE(box.post(event(4)));
}

// What a send posts (an answer made while the page is answered) joins the end of the line.
TEST(PageOutbox, WhatASendPostsGoesOutAfterWhatWasThere) {
  PageOutbox box;
  box.post(event(1));
  box.post(answer(2));
  std::vector<std::string> sent;
  box.flush(true, [&](PageItem& item) {
    sent.push_back(label(item));
    if (sent.size() == 1) box.post(event(3));
  });
  EXPECT_EQ(sent, (std::vector<std::string>{"e1", "a2", "e3"}));
}

// Posts from many threads each keep their own order.
TEST(PageOutbox, EachThreadsPostsKeepTheirOrder) {
  PageOutbox box;
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&box, t] {
      for (int i = 0; i < kEach; ++i) {
        box.post(i % 2 == 0 ? answer(t * kEach + i) : event(t * kEach + i));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<int> last(kThreads, -1);
  int count = 0;
  box.flush(true, [&](PageItem& item) {
    const int n = std::stoi(label(item).substr(1));
    EXPECT_GT(n % kEach, last[n / kEach]);
    last[n / kEach] = n % kEach;
    ++count;
  });
  EXPECT_EQ(count, kThreads * kEach);
}

}  // namespace
}  // namespace ov::shell
