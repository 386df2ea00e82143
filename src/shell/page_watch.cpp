#include "shell/page_watch.h"

#include <algorithm>

namespace ov::shell {

void PageWatch::process_ended() {
  asked_at_.reset();
  unresponsive_since_.reset();
  loaded_at_.reset();
  committed_at_.reset();
  load_done();
  shown_ = false;
}

void PageWatch::load_asked(Clock::time_point now) {
  if (committed_at_) return;
  load_done();
  load_asked_at_ = now;
}

void PageWatch::start_looked(Clock::time_point now, bool progressed) {
  if (!load_asked_at_) return;
  ++start_looks_;
  if (progressed) start_progressed_at_ = now;
}

void PageWatch::committed(Clock::time_point now) {
  if (!committed_at_) committed_at_ = now;
  load_done();
}

void PageWatch::loaded(Clock::time_point now) {
  loaded_at_ = now;
}

void PageWatch::asked(Clock::time_point now) {
  if (!asked_at_) asked_at_ = now;
}

void PageWatch::webkit_finds_responsive(bool responsive, Clock::time_point now) {
  if (responsive) {
    unresponsive_since_.reset();
  } else if (!unresponsive_since_) {
    unresponsive_since_ = now;
  }
}

std::optional<PageWatch::Clock::time_point> PageWatch::silent_since() const {
  if (asked_at_ && unresponsive_since_) return std::min(*asked_at_, *unresponsive_since_);
  return asked_at_ ? asked_at_ : unresponsive_since_;
}

bool PageWatch::hung(Clock::time_point now) const {
  const auto since = silent_since();
  return since && committed_at_ && now - std::max(*since, *committed_at_) >= kHungAfter;
}

bool PageWatch::hung_starting(Clock::time_point now) const {
  if (!load_asked_at_) return false;
  const Clock::time_point last =
      std::max(*load_asked_at_, start_progressed_at_.value_or(*load_asked_at_));
  return now - last >= kStartSilentFor || start_looks_ >= kStartLooks;
}

bool PageWatch::on_its_way(Clock::time_point now) const {
  if (shown_ || unresponsive_since_) return false;
  if (asked_at_ && now - *asked_at_ > kSlowAnswer) return false;
  return !loaded_at_ || now - *loaded_at_ < kShownWithin;
}

}  // namespace ov::shell
