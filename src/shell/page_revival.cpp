#include "shell/page_revival.h"

namespace ov::shell {

PageRevivals::Next PageRevivals::page_ended(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kWithin) ends_.pop_front();
  ends_.push_back(now);
  if (recent_ends() >= kEndsGivenUp) return Next::kGiveUp;
  if (recent_ends() >= kEndsWithoutGpu) return Next::kLoadWithoutGpu;
  return Next::kLoadAgain;
}

}  // namespace ov::shell
