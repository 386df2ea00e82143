#include "shell/page_revival.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov::shell {
namespace {

using std::chrono::seconds;
using Next = PageRevivals::Next;

// Ends of the page's web process at given seconds of a clock of the test's own, and what each
// one brings: the page loaded again, loaded again drawn without the GPU at the second end within
// a minute, or given up at the third.
TEST(PageRevivals, TheSecondEndWithinAMinuteDrawsWithoutTheGpuAndTheThirdGivesThePageUp) {
  struct Case {
    std::string name;
    std::vector<int> ends;  // seconds
    std::vector<Next> next;
  };
  const Next again = Next::kLoadAgain, no_gpu = Next::kLoadWithoutGpu, up = Next::kGiveUp;
  const std::vector<Case> cases = {
      {"one end", {0}, {again}},
      {"three quick ends", {0, 1, 2}, {again, no_gpu, up}},
      {"three ends just within a minute", {0, 30, 59}, {again, no_gpu, up}},
      {"the first end a minute old no longer counts", {0, 30, 60}, {again, no_gpu, no_gpu}},
      {"ends spread out are each loaded again as they were",
       {0, 60, 120, 180},
       {again, again, again, again}},
      {"an old end drops out, two new ones and a third give up",
       {0, 50, 100, 105},
       {again, no_gpu, no_gpu, up}},
  };
  for (const Case& c : cases) {
    PageRevivals revivals;
    const auto start = PageRevivals::Clock::time_point{} + seconds(1000);
    std::vector<Next> got;
    for (int at : c.ends) got.push_back(revivals.page_ended(start + seconds(at)));
    EXPECT_EQ(got, c.next) << c.name;
  }
}

TEST(PageRevivals, CountsTheEndsWithinTheLastMinute) {
  PageRevivals revivals;
  const auto start = PageRevivals::Clock::time_point{} + seconds(1000);
  revivals.page_ended(start);
  revivals.page_ended(start + seconds(20));
  EXPECT_EQ(revivals.recent_ends(), 2);
  revivals.page_ended(start + seconds(70));
  EXPECT_EQ(revivals.recent_ends(), 2);
}

}  // namespace
}  // namespace ov::shell
