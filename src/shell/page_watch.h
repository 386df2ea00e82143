// What the window knows of its page's life and the bounds it keeps on it: a page whose web process
// runs its document and has not answered for 10 s is hung, and so is one whose web process, from
// the load that started it until it runs the page's document, uses no processor time for 10 s or
// is still at it after 45 of the window's looks (either way its web process is ended and the page
// loaded again); a page that comes up is on its way only while it answers and, once loaded, for
// 30 s at most without saying it is shown. No GTK here: the shell tells it what happens, on a
// clock it gives, and asks.
#pragma once

#include <chrono>
#include <optional>

namespace ov::shell {

class PageWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // A page that has not answered this long is hung.
  static constexpr std::chrono::seconds kHungAfter{10};
  // A sign of life that waits longer than this: the page is not on its way meanwhile.
  static constexpr std::chrono::seconds kSlowAnswer{2};
  // A page that loaded and has not said within this that it is shown is not on its way.
  static constexpr std::chrono::seconds kShownWithin{30};
  // A web process that has not run the page's document yet is hung as it starts once it has used
  // no processor time for kStartSilentFor (stopped, or blocked in a driver) since the load asked
  // for it or since it last did, or once the window has looked at it kStartLooks times whatever
  // it did (spinning in a driver, or some of its threads ticking while the rest is stuck). The
  // window looks once a second, when it runs: on a machine so busy that the launcher runs late,
  // the web process runs late as well, and is given the time the launcher loses. A start that is
  // only slow (every core busy, a cold disk) keeps getting processor time, and runs the document
  // well within those looks; where the launcher runs on time they are short enough that a start
  // that keeps hanging ends twice within the minute the page's ends are counted in, so the
  // page's next load is drawn without the GPU.
  static constexpr std::chrono::seconds kStartSilentFor{10};
  static constexpr int kStartLooks = 45;

  // The page's web process ended: nothing asked of it is waited for, and its page is gone.
  void process_ended();
  // The page's load was asked for at `now`, in a web process WebKit starts for it (at start, and
  // after an end): from then on its start is bounded.
  void load_asked(Clock::time_point now);
  // Whether the page's web process is starting: its load asked, and neither its document run nor
  // the load ended since.
  bool starting() const { return load_asked_at_.has_value(); }
  // The window looked at the starting web process at `now`: whether it used processor time since
  // the last look.
  void start_looked(Clock::time_point now, bool progressed);
  // The page's web process runs its document from `now` on (the load was committed): only from
  // then on can it answer, and a silence counts.
  void committed(Clock::time_point now);
  // The load ended, whatever came of it (a load that failed before its document ran was answered
  // too).
  void load_done() {
    load_asked_at_.reset();
    start_progressed_at_.reset();
    start_looks_ = 0;
  }
  // The page's document finished loading at `now` (each load anew).
  void loaded(Clock::time_point now);
  // The page said that its first screen is shown.
  void shown() { shown_ = true; }

  // Whether a sign of life may be asked now: none waits for an answer.
  bool may_ask() const { return !asked_at_; }
  void asked(Clock::time_point now);
  void answered() { asked_at_.reset(); }
  // WebKit's own finding (is-web-process-responsive), as it changes.
  void webkit_finds_responsive(bool responsive, Clock::time_point now);

  // Since when the page has not answered: its oldest sign of life waiting, or WebKit finding its
  // process unresponsive; nothing while it answers.
  std::optional<Clock::time_point> silent_since() const;
  // Silent for kHungAfter since its document ran, or since it last answered if later.
  bool hung(Clock::time_point now) const;
  // Starting, and silent for kStartSilentFor or looked at kStartLooks times.
  bool hung_starting(Clock::time_point now) const;
  // Not yet shown, answering (no sign of life waits longer than kSlowAnswer and WebKit finds it
  // responsive), and, once loaded, loaded less than kShownWithin ago.
  bool on_its_way(Clock::time_point now) const;

 private:
  std::optional<Clock::time_point> asked_at_;
  std::optional<Clock::time_point> unresponsive_since_;
  std::optional<Clock::time_point> loaded_at_;
  std::optional<Clock::time_point> committed_at_;
  std::optional<Clock::time_point> load_asked_at_;
  std::optional<Clock::time_point> start_progressed_at_;
  int start_looks_ = 0;
  bool shown_ = false;
};

}  // namespace ov::shell
