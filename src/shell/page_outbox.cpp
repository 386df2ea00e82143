#include "shell/page_outbox.h"

#include <utility>

namespace ov::shell {

bool PageOutbox::post(PageItem item) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.push_back(std::move(item));
  if (flush_due_) return false;
  flush_due_ = true;
  return true;
}

void PageOutbox::flush_started() {
  std::lock_guard<std::mutex> lock(mutex_);
  flush_due_ = false;
}

bool PageOutbox::flush(bool can_answer, const std::function<void(PageItem&)>& send) {
  for (;;) {
    PageItem item;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (items_.empty()) return false;
      if (!can_answer && std::holds_alternative<PageAnswer>(items_.front())) return true;
      item = std::move(items_.front());
      items_.pop_front();
    }
    // Sent without the lock: a send may post again.
    send(item);
  }
}

}  // namespace ov::shell
