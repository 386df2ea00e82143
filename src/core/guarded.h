// A value behind its own mutex. A holder that leaves by an exception marks the lock poisoned,
// so later holders learn that an earlier one failed half-way through a change.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/player_texts.h"

namespace ov {

// The program's locks, in the order in which they may be nested. Unranked locks stay outside
// the order check (apart from re-entry, which would deadlock anyway).
enum class LockRank { SystemSnapshot, Settings, GpuCache, Log, Engine, Unranked };

std::string_view lock_rank_name(LockRank rank);

// Order checking: on by default in builds with OV_CHECK_LOCK_ORDER; tests switch it on
// elsewhere. A violation calls the handler, which by default prints the text and aborts.
void set_lock_order_checking(bool enabled);
bool lock_order_checking();
using LockOrderHandler = std::function<void(const std::string& text)>;
// Returns the previous handler; an empty handler restores the default.
LockOrderHandler set_lock_order_handler(LockOrderHandler handler);

// Which stretch of holding the locks that the window's thread also waits for (every ranked lock
// but the engine's) this thread is in: 0 while it holds none of them, else a number that changes
// each time it takes one while holding none. A wait made during such a stretch holds up the
// window's thread as well, should it be waiting for the same lock.
std::uint64_t shared_lock_stretch();

namespace lock_order_detail {
// Records that this thread takes (or gave back) the lock; checks the order on taking.
void note_acquire(LockRank rank, const void* lock);
void note_release(const void* lock);
}  // namespace lock_order_detail

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // True when an earlier holder left by an exception; the value may be half-changed.
    bool poisoned() const { return owner_->poisoned_; }
    std::string poison_text() const { return std::string(texts::kPoisonedLock); }

    // Gives the lock back before the guard ends.
    void unlock() { release(); }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}

    void release() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      lock_order_detail::note_release(owner_);
      lock_.unlock();
      owner_ = nullptr;
    }

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit Guarded(LockRank rank, T value = T{}) : rank_(rank), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Guard lock() {
    lock_order_detail::note_acquire(rank_, this);
    return Guard(this);
  }

  LockRank rank() const { return rank_; }

  // A glance without taking the lock; the answer may be stale by the time it is used.
  bool poisoned() const { return poisoned_.load(); }

 private:
  const LockRank rank_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace ov
