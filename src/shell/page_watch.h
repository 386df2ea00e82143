// What the window knows of its page's life and the bounds it keeps on it: a page whose web process
// runs its document and has not answered for 10 s is hung (its web process is ended and the page
// loaded again), and a page that comes up is on its way only while it answers and, once loaded,
// for 30 s at most without saying it is shown. No GTK here: the shell tells it what happens, on a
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

  // The page's web process ended: nothing asked of it is waited for, and its page is gone.
  void process_ended();
  // The page's web process runs its document from `now` on (the load was committed): only from
  // then on can it answer, and a silence counts. A process still starting is not hung.
  void committed(Clock::time_point now);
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
  // Not yet shown, answering (no sign of life waits longer than kSlowAnswer and WebKit finds it
  // responsive), and, once loaded, loaded less than kShownWithin ago.
  bool on_its_way(Clock::time_point now) const;

 private:
  std::optional<Clock::time_point> asked_at_;
  std::optional<Clock::time_point> unresponsive_since_;
  std::optional<Clock::time_point> loaded_at_;
  std::optional<Clock::time_point> committed_at_;
  bool shown_ = false;
};

}  // namespace ov::shell
