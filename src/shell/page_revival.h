// When the page's web process ends, the window loads its page again in a new one; a second end
// within a minute loads it drawn without hardware acceleration (an end that comes from the
// graphics stack does not repeat), and a web process that keeps ending is not started again for
// ever. No GTK here; times are given, so the rule is tested with a clock of the test's own.
#pragma once

#include <chrono>
#include <deque>

namespace ov::shell {

class PageRevivals {
 public:
  using Clock = std::chrono::steady_clock;
  // The page is given up at its third end within a minute; the second is loaded without the GPU.
  static constexpr int kEndsGivenUp = 3;
  static constexpr int kEndsWithoutGpu = 2;
  static constexpr std::chrono::seconds kWithin{60};

  enum class Next {
    kLoadAgain,
    // Loaded again, drawn without hardware acceleration from here on.
    kLoadWithoutGpu,
    kGiveUp,
  };

  // One more end of the page's web process, at `now`: what comes of it.
  Next page_ended(Clock::time_point now);

  // True when this end loads the page again.
  bool may_load_again(Clock::time_point now) { return page_ended(now) != Next::kGiveUp; }

  // The ends counted within the last kWithin, the latest included.
  int recent_ends() const { return static_cast<int>(ends_.size()); }

 private:
  std::deque<Clock::time_point> ends_;
};

}  // namespace ov::shell
