#include "core/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ov {
namespace {

TEST(Guarded, HolderThatThrowsPoisonsTheLock) {
  Guarded<int> value(LockRank::Unranked, 1);
  {
    auto g = value.lock();
    EXPECT_FALSE(g.poisoned());
    *g = 2;
  }
  EXPECT_THROW(
      {
        auto g = value.lock();
        *g = 3;
        throw std::runtime_error("half-way");
      },
      std::runtime_error);
  EXPECT_TRUE(value.poisoned());
  auto g = value.lock();
  EXPECT_TRUE(g.poisoned());
  EXPECT_EQ(*g, 3);
  EXPECT_EQ(g.poison_text(), "poisoned lock: another task failed inside");
}

// A guard taken and released while another exception is already unwinding (in a destructor)
// did not fail inside and must not poison.
TEST(Guarded, GuardDuringUnrelatedUnwindDoesNotPoison) {
  Guarded<int> value(LockRank::Unranked, 0);
  struct TouchOnUnwind {
    Guarded<int>* v;
    ~TouchOnUnwind() { *v->lock() += 1; }
  };
  try {
    TouchOnUnwind t{&value};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.poisoned());
  EXPECT_EQ(*value.lock(), 1);
}

TEST(Guarded, ExcludesOtherThreads) {
  Guarded<std::vector<int>> list(LockRank::Unranked);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) list.lock()->push_back(i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(list.lock()->size(), 4000u);
}

struct OrderViolation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class LockOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    was_checking_ = lock_order_checking();
    set_lock_order_checking(true);
    previous_ = set_lock_order_handler([](const std::string& text) { throw OrderViolation(text); });
  }
  void TearDown() override {
    set_lock_order_handler(previous_);
    set_lock_order_checking(was_checking_);
  }

  Guarded<int> snapshot_{LockRank::SystemSnapshot};
  Guarded<int> settings_{LockRank::Settings};
  Guarded<int> gpu_{LockRank::GpuCache};
  Guarded<int> log_{LockRank::Log};
  Guarded<int> engine_{LockRank::Engine};
  Guarded<int> other_{LockRank::Unranked};

 private:
  bool was_checking_ = false;
  LockOrderHandler previous_;
};

TEST_F(LockOrder, AllowedAndForbiddenNestings) {
  struct Case {
    const char* name;
    Guarded<int>* outer;
    Guarded<int>* inner;
    bool allowed;
  };
  const Case cases[] = {
      {"snapshot then settings", &snapshot_, &settings_, true},
      {"snapshot then gpu", &snapshot_, &gpu_, true},
      {"settings then log", &settings_, &log_, true},
      {"snapshot then log", &snapshot_, &log_, true},
      {"unranked then engine", &other_, &engine_, true},
      {"settings then snapshot", &settings_, &snapshot_, false},
      {"gpu then snapshot", &gpu_, &snapshot_, false},
      {"log then settings", &log_, &settings_, false},
      {"log then gpu", &log_, &gpu_, false},
      {"settings then gpu", &settings_, &gpu_, false},
      {"engine then settings", &engine_, &settings_, false},
      {"settings then engine", &settings_, &engine_, false},
      {"log then engine", &log_, &engine_, false},
      {"settings twice", &settings_, &settings_, false},
      {"unranked twice", &other_, &other_, false},
  };
  for (const auto& c : cases) {
    auto outer = c.outer->lock();
    if (c.allowed) {
      EXPECT_NO_THROW({ auto inner = c.inner->lock(); }) << c.name;
    } else {
      EXPECT_THROW({ auto inner = c.inner->lock(); }, OrderViolation) << c.name;
    }
  }
  // A violation that was refused left nothing behind: each lock is free again.
  for (auto* g : {&snapshot_, &settings_, &gpu_, &log_, &engine_, &other_}) {
    EXPECT_NO_THROW({ auto only = g->lock(); });
  }
}

TEST_F(LockOrder, ThreeDeepChainAndEarlyUnlock) {
  auto snap = snapshot_.lock();
  auto set = settings_.lock();
  EXPECT_NO_THROW({ auto l = log_.lock(); });
  set.unlock();
  snap.unlock();
  // Nothing is held any more, so any single lock is fine, the engine included.
  EXPECT_NO_THROW({ auto e = engine_.lock(); });
}

TEST_F(LockOrder, ViolationTextNamesBothLocks) {
  auto l = log_.lock();
  try {
    auto s = settings_.lock();
    FAIL() << "no violation reported";
  } catch (const OrderViolation& v) {
    EXPECT_STREQ(v.what(), "the settings lock taken while holding the log lock");
  }
}

TEST(LockOrderOff, NoCheckWhenSwitchedOff) {
  const bool was = lock_order_checking();
  set_lock_order_checking(false);
  int calls = 0;
  auto previous = set_lock_order_handler([&](const std::string&) { ++calls; });
  Guarded<int> log(LockRank::Log), settings(LockRank::Settings);
  {
    auto l = log.lock();
    auto s = settings.lock();
  }
  set_lock_order_handler(previous);
  set_lock_order_checking(was);
  EXPECT_EQ(calls, 0);
}

TEST(LockOrderDeath, DefaultHandlerAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto nest_wrongly = [] {
    set_lock_order_checking(true);
    set_lock_order_handler(nullptr);
    Guarded<int> engine(LockRank::Engine);
    Guarded<int> settings(LockRank::Settings);
    auto e = engine.lock();
    auto s = settings.lock();
  };
  EXPECT_DEATH(nest_wrongly(),
               "lock order violation: the settings lock taken while holding the engine lock");
}

}  // namespace
}  // namespace ov
