#include "shell/page_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ov::shell {
namespace {

using std::chrono::milliseconds;
using Clock = PageWatch::Clock;

// What happens to the page, at a time in milliseconds of the test's own clock.
struct Step {
  int at_ms;
  std::function<void(PageWatch&, Clock::time_point)> happens;
};
Step at(int ms, std::function<void(PageWatch&, Clock::time_point)> f) {
  return {ms, std::move(f)};
}
const auto load_asked = [](PageWatch& w, Clock::time_point t) { w.load_asked(t); };
const auto load_done = [](PageWatch& w, Clock::time_point) { w.load_done(); };
// The window's looks at a starting web process every `every` ms from the step's time for `ms`,
// each finding that it used processor time or not.
const auto looks = [](int ms, bool progressed, int every = 1000) {
  return [=](PageWatch& w, Clock::time_point t) {
    for (int after = every; after <= ms; after += every)
      w.start_looked(t + milliseconds(after), progressed);
  };
};
const auto committed = [](PageWatch& w, Clock::time_point t) { w.committed(t); };
const auto loaded = [](PageWatch& w, Clock::time_point t) { w.loaded(t); };
const auto asked = [](PageWatch& w, Clock::time_point t) { w.asked(t); };
const auto answered = [](PageWatch& w, Clock::time_point) { w.answered(); };
const auto shown = [](PageWatch& w, Clock::time_point) { w.shown(); };
const auto ended = [](PageWatch& w, Clock::time_point) { w.process_ended(); };
const auto webkit_unresponsive = [](PageWatch& w, Clock::time_point t) {
  w.webkit_finds_responsive(false, t);
};
const auto webkit_responsive = [](PageWatch& w, Clock::time_point t) {
  w.webkit_finds_responsive(true, t);
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  int look_at_ms;
  bool hung;
  bool on_its_way;
  bool hung_starting = false;
};

// A page is hung once it has not answered for 10 s since its document ran, and hung as it starts
// once its web process, before it runs the document, has used no processor time for 10 s or is
// still at it after 45 of the window's looks; it is on its way (for a launcher on trial) only
// while it answers and, once loaded, for 30 s without saying it is shown.
TEST(PageWatch, HungAfterTenSilentSecondsAndOnItsWayOnlyWhileItAnswersAndLessThanThirtySeconds) {
  const std::vector<Case> cases = {
      {"answering at once",
       {at(0, committed), at(1000, asked), at(1001, answered)},
       20000,
       false,
       true},
      {"asked, silent 9.9 s", {at(0, committed), at(1000, asked)}, 10900, false, false},
      {"asked, silent 10 s", {at(0, committed), at(1000, asked)}, 11000, true, false},
      {"silent 1.9 s is still on its way", {at(0, committed), at(1000, asked)}, 2900, false, true},
      {"asked while the process starts: the silence counts from its document",
       {at(0, asked), at(8000, committed)},
       17000,
       false,
       false},
      {"asked while the process starts, then 10 s silent after its document",
       {at(0, asked), at(8000, committed)},
       18000,
       true,
       false},
      {"a process that never runs its document is not hung", {at(0, asked)}, 60000, false, false},
      // A web process that hangs as it starts (a graphics driver stuck in its setup).
      {"its load asked, no processor time for 9.9 s",
       {at(0, load_asked), at(0, looks(9000, false)), at(1000, asked)},
       9900,
       false,
       false,
       false},
      {"its load asked, no processor time for 10 s (stopped)",
       {at(0, load_asked), at(0, looks(10000, false)), at(1000, asked)},
       10000,
       false,
       false,
       true},
      {"processor time, then none for 9.9 s",
       {at(0, load_asked), at(0, looks(8000, true)), at(8000, looks(9000, false))},
       17900,
       false,
       true,
       false},
      {"processor time, then none for 10 s",
       {at(0, load_asked), at(0, looks(8000, true)), at(8000, looks(10000, false))},
       18000,
       false,
       true,
       true},
      {"a slow start that keeps using the processor, 44 looks",
       {at(0, load_asked), at(0, looks(44000, true))},
       44500,
       false,
       true,
       false},
      {"a start that keeps using the processor, 45 looks (spinning in a driver)",
       {at(0, load_asked), at(0, looks(45000, true))},
       45000,
       false,
       true,
       true},
      {"a launcher that runs late looks less: 80 s, 40 looks",
       {at(0, load_asked), at(0, looks(80000, true, 2000))},
       80000,
       false,
       true,
       false},
      {"a slow start runs its document at 30 s",
       {at(0, load_asked), at(0, looks(30000, true)), at(30000, committed)},
       90000,
       false,
       true},
      {"its load failed before a document ran: answered",
       {at(0, load_asked), at(3000, load_done)},
       60000,
       false,
       true},
      {"after an end the new load starts its bound anew",
       {at(0, load_asked), at(1000, committed), at(5000, ended), at(5500, load_asked)},
       15400,
       false,
       true},
      {"after an end, 10 s without processor time from the new load",
       {at(0, load_asked), at(1000, committed), at(5000, ended), at(5500, load_asked)},
       15500,
       false,
       true,
       true},
      {"the looks at an ended start count for no later one",
       {at(0, load_asked), at(0, looks(40000, true)), at(40500, ended), at(41000, load_asked),
        at(41000, looks(10000, true))},
       51500,
       false,
       true,
       false},
      {"an ended process's start is forgotten",
       {at(0, load_asked), at(5000, ended)},
       60000,
       false,
       true},
      {"a load asked in a document that runs starts nothing",
       {at(0, committed), at(100, loaded), at(200, shown), at(1000, load_asked)},
       60000,
       false,
       false},
      {"processor time while nothing starts counts for no later start",
       {at(0, committed), at(0, looks(1000, true)), at(1000, ended), at(2000, load_asked)},
       12000,
       false,
       true,
       true},
      {"WebKit finds it unresponsive for 10 s",
       {at(0, committed), at(2000, webkit_unresponsive)},
       12000,
       true,
       false},
      {"WebKit finds it responsive again",
       {at(0, committed), at(2000, webkit_unresponsive), at(5000, webkit_responsive)},
       20000,
       false,
       true},
      {"the earlier of the two silences counts",
       {at(0, committed), at(1000, asked), at(6000, webkit_unresponsive)},
       11000,
       true,
       false},
      {"loaded 29.9 s ago and not shown", {at(0, committed), at(100, loaded)}, 30000, false, true},
      {"loaded 30 s ago and not shown", {at(0, committed), at(100, loaded)}, 30100, false, false},
      {"shown", {at(0, committed), at(100, loaded), at(200, shown)}, 1000, false, false},
      {"a new load after an end gets its 30 s anew",
       {at(0, committed), at(100, loaded), at(25000, ended), at(26000, committed),
        at(27000, loaded)},
       50000,
       false,
       true},
      {"an ended process's silence is forgotten",
       {at(0, committed), at(1000, asked), at(5000, ended)},
       30000,
       false,
       true},
      {"asked again while an ask waits keeps the first time",
       {at(0, committed), at(1000, asked), at(6000, asked)},
       11000,
       true,
       false},
  };
  for (const Case& c : cases) {
    PageWatch watch;
    const auto start = Clock::time_point{} + std::chrono::hours(1);
    for (const Step& s : c.steps) s.happens(watch, start + milliseconds(s.at_ms));
    const auto now = start + milliseconds(c.look_at_ms);
    EXPECT_EQ(watch.hung(now), c.hung) << c.name;
    EXPECT_EQ(watch.on_its_way(now), c.on_its_way) << c.name;
    EXPECT_EQ(watch.hung_starting(now), c.hung_starting) << c.name;
  }
}

TEST(PageWatch, OneSignOfLifeAtATime) {
  PageWatch watch;
  const auto t = Clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(watch.may_ask());
  watch.asked(t);
  EXPECT_FALSE(watch.may_ask());
  watch.answered();
  EXPECT_TRUE(watch.may_ask());
  watch.asked(t);
  watch.process_ended();
  EXPECT_TRUE(watch.may_ask());
}

}  // namespace
}  // namespace ov::shell
