#include "core/guarded.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ov {
namespace {

#ifdef OV_CHECK_LOCK_ORDER
std::atomic<bool> g_checking{true};
#else
std::atomic<bool> g_checking{false};
#endif

std::mutex g_handler_mutex;
LockOrderHandler g_handler;

struct Held {
  LockRank rank;
  const void* lock;
};
// Kept whether or not checking is on, so switching it on mid-run sees every held lock.
thread_local std::vector<Held> t_held;
thread_local std::uint64_t t_stretch = 0;
thread_local std::uint64_t t_stretches = 0;

// The locks the window's thread waits for; the engine's is held for whole engine calls and the
// window's thread waits for it only where it calls the engine itself.
bool window_waits_for(LockRank rank) {
  return rank != LockRank::Engine && rank != LockRank::Unranked;
}

bool holds_shared_lock() {
  return std::any_of(t_held.begin(), t_held.end(),
                     [](const Held& h) { return window_waits_for(h.rank); });
}

// Level within the order: a lock may be taken only while every held ranked lock has a lower
// level. Settings and the GPU cache share a level, so they are never nested in either order.
int level(LockRank rank) {
  switch (rank) {
    case LockRank::SystemSnapshot:
      return 0;
    case LockRank::Settings:
    case LockRank::GpuCache:
      return 1;
    case LockRank::Log:
      return 2;
    default:
      return -1;
  }
}

void report(const std::string& text) {
  LockOrderHandler handler;
  {
    std::lock_guard<std::mutex> hold(g_handler_mutex);
    handler = g_handler;
  }
  if (handler) {
    handler(text);
    return;
  }
  std::fprintf(stderr, "lock order violation: %s\n", text.c_str());
  std::abort();
}

std::string check(LockRank rank, const void* lock) {
  for (const Held& h : t_held) {
    if (h.lock == lock) {
      return std::string("the ") + std::string(lock_rank_name(rank)) +
             " lock taken again by its holder";
    }
  }
  if (rank == LockRank::Unranked) return {};
  for (const Held& h : t_held) {
    if (h.rank == LockRank::Unranked) continue;
    const std::string pair = std::string("the ") + std::string(lock_rank_name(rank)) +
                             " lock taken while holding the " +
                             std::string(lock_rank_name(h.rank)) + " lock";
    if (rank == LockRank::Engine || h.rank == LockRank::Engine) return pair;
    if (level(h.rank) >= level(rank)) return pair;
  }
  return {};
}

}  // namespace

std::string_view lock_rank_name(LockRank rank) {
  switch (rank) {
    case LockRank::SystemSnapshot:
      return "system snapshot";
    case LockRank::Settings:
      return "settings";
    case LockRank::GpuCache:
      return "GPU cache";
    case LockRank::Log:
      return "log";
    case LockRank::Engine:
      return "engine";
    case LockRank::Unranked:
      break;
  }
  return "unranked";
}

void set_lock_order_checking(bool enabled) {
  g_checking.store(enabled);
}
bool lock_order_checking() {
  return g_checking.load();
}

LockOrderHandler set_lock_order_handler(LockOrderHandler handler) {
  std::lock_guard<std::mutex> hold(g_handler_mutex);
  return std::exchange(g_handler, std::move(handler));
}

std::uint64_t shared_lock_stretch() {
  return t_stretch;
}

namespace lock_order_detail {

void note_acquire(LockRank rank, const void* lock) {
  if (g_checking.load(std::memory_order_relaxed)) {
    if (std::string problem = check(rank, lock); !problem.empty()) report(problem);
  }
  if (window_waits_for(rank) && !holds_shared_lock()) t_stretch = ++t_stretches;
  t_held.push_back({rank, lock});
}

void note_release(const void* lock) {
  // Guards may end out of order (moved, unlocked early): drop the newest entry for this lock.
  auto it = std::find_if(t_held.rbegin(), t_held.rend(),
                         [lock](const Held& h) { return h.lock == lock; });
  if (it != t_held.rend()) t_held.erase(std::next(it).base());
  if (!holds_shared_lock()) t_stretch = 0;
}

}  // namespace lock_order_detail
}  // namespace ov
