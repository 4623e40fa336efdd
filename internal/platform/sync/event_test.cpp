/*
 * Checks both ways a wait can end: by the event, or by its time or context running out first.
 */
#include "internal/platform/sync/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace platform::sync {
namespace {

using namespace std::chrono_literals;

TEST(Event, FiringWakesEveryWaiterForGood) {
  auto ev = std::make_shared<Event>();
  EXPECT_FALSE(ev->Done());
  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  // Even threads use Wait, odd ones WaitFor. Each may start before or after Fire, and must return
  // true either way.
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([ev, &woken, i] {
      if (i % 2 == 0 ? ev->Wait(Context()) : ev->WaitFor(1h)) ++woken;
    });
  }
  ev->Fire();
  ev->Fire();  // harmless
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 4);
  EXPECT_TRUE(ev->Done());
  EXPECT_TRUE(ev->WaitFor(0s));
}

TEST(Event, AWaitEndsWithItsTimeOrContextWhenNothingFires) {
  Event ev;
  EXPECT_FALSE(ev.WaitFor(10ms));
  auto [ctx, cancel] = WithCancel(Context());
  // The cancel may come before or during Wait; both must give false.
  std::thread canceller([c = cancel] { c(); });
  EXPECT_FALSE(ev.Wait(ctx));
  canceller.join();
  EXPECT_FALSE(ev.Done());
}

}  // namespace
}  // namespace platform::sync
