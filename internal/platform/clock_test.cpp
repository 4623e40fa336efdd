/*
 * Checks the fake clock's timers, waits, tickers and time-out contexts, then the same basics on
 * the system clock. Tests with a blocked thread first call AwaitWaiters, so that Advance cannot
 * run before the thread is waiting, and then look at the result without real delays. The system
 * clock tests order their threads with promises and joins instead of measuring time.
 */
#include "internal/platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "internal/platform/clock_fake.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, TimersFireInTimeOrderOnlyWhenReached) {
  FakeClock clock;
  const MonoTime t0 = clock.Now();
  std::vector<std::string> log;
  std::unique_ptr<Timer> chained;
  auto late = clock.AfterFunc(3s, [&] { log.push_back("late"); });
  auto early = clock.AfterFunc(1s, [&] {
    log.push_back("early");
    // A timer set from a timer function, due within the same Advance.
    chained = clock.AfterFunc(1s, [&] { log.push_back("chained at " + std::to_string((clock.Now() - t0) / 1s)); });
  });
  auto stopped = clock.AfterFunc(2s, [&] { log.push_back("stopped"); });
  EXPECT_EQ(clock.Waiters(), 3U);
  EXPECT_TRUE(stopped->Stop());
  // One millisecond short of the earliest timer.
  clock.Advance(999ms);
  EXPECT_TRUE(log.empty());
  clock.Advance(10s);
  // The chained timer is due at 1s + 1s = 2s and reads that time from the clock, not the 10.999s
  // at which Advance ends.
  EXPECT_EQ(log, (std::vector<std::string>{"early", "chained at 2", "late"}));
  // False because the function has already run; for the next one, because it was stopped before.
  EXPECT_FALSE(early->Stop());
  EXPECT_FALSE(stopped->Stop());
  EXPECT_EQ(clock.Now() - t0, 10999ms);
  EXPECT_EQ(clock.Waiters(), 0U);

  // Due at once: runs at the next Advance, never inside AfterFunc.
  bool ran = false;
  auto now = clock.AfterFunc(0s, [&] { ran = true; });
  EXPECT_FALSE(ran);
  clock.Advance(0s);
  EXPECT_TRUE(ran);
}

TEST(FakeClock, WaitUntilReturnsWhenTimeIsReachedOrTheContextEnds) {
  FakeClock clock;
  auto waiter = std::async(std::launch::async, [&] { return clock.SleepFor(Context(), 20s); });
  // Without this the sleep might start after the clock has moved, and its 20s would then end later
  // than the test ever advances.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(19s);
  EXPECT_EQ(clock.Waiters(), 1U);
  clock.Advance(1s);
  EXPECT_EQ(clock.Waiters(), 0U);  // released before Advance returned
  EXPECT_TRUE(waiter.get());

  auto [ctx, cancel] = WithCancel(Context());
  auto cancelled = std::async(std::launch::async, [&, ctx = ctx] { return clock.SleepFor(ctx, 1h); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  // The clock stands still here, so only the context can wake the sleeper.
  cancel();
  auto st = cancelled.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCanceled));
  EXPECT_EQ(clock.Waiters(), 0U);
}

TEST(FakeClock, TickerKeepsOneTickAndDropsTheRest) {
  FakeClock clock;
  auto ticker = clock.NewTicker(30s);
  // Nobody waits for three periods: one tick is kept.
  clock.Advance(90s);
  // Takes the tick kept at 30s without blocking. Those at 60s and 90s were dropped, and the next
  // is due at 120s.
  EXPECT_TRUE(ticker->Wait(Context()));
  std::atomic<int> ticks{0};
  auto [dead, die] = WithCancel(Context());
  std::thread watcher([&, dead = dead] {
    while (ticker->Wait(dead)) ++ticks;
  });
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(clock.AwaitWaiters(1));
    clock.Advance(30s);
    // Advance took the watcher off the waiting list before it returned, so a count of 1 means it
    // has counted the tick and called Wait again.
    ASSERT_TRUE(clock.AwaitWaiters(1));  // back waiting: the tick was taken
    EXPECT_EQ(ticks.load(), i);
  }
  // Fails the watcher's pending Wait, which ends its loop; join would hang otherwise.
  die();
  watcher.join();
  ticker->Stop();
  auto st = ticker->Wait(Context());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCanceled));
}

TEST(FakeClock, TimeoutContextEndsAsADeadline) {
  FakeClock clock;
  auto [ctx, cancel] = clock.WithTimeout(Context(), 20s);
  // The limit is kept by the fake clock, so the context has no real-time deadline to report.
  EXPECT_FALSE(ctx.Deadline().has_value());
  clock.Advance(19s);
  EXPECT_FALSE(ctx.Done());
  clock.Advance(1s);
  // Holds at once, since the expiring function ran inside Advance on this thread.
  ASSERT_TRUE(ctx.Done());
  EXPECT_TRUE(ctx.Err().error().Is(ErrDeadlineExceeded));
  cancel();
  EXPECT_TRUE(ctx.Err().error().Is(ErrDeadlineExceeded));  // the first reason stays

  auto [parent, endParent] = WithCancel(Context());
  auto [child, cancelChild] = clock.WithTimeout(parent, 3s);
  // Only the child's 3s timer: the first context's timer fired at 20s.
  EXPECT_EQ(clock.Waiters(), 1U);
  endParent();
  // The child takes its parent's reason, but its timer stays armed until cancelChild.
  EXPECT_TRUE(child.Err().error().Is(ErrCanceled));
  cancelChild();
  EXPECT_EQ(clock.Waiters(), 0U);  // the timer went with the cancel

  // Ends at once, without a timer or an Advance.
  auto [past, cancelPast] = clock.WithTimeout(Context(), 0s);
  EXPECT_TRUE(past.Err().error().Is(ErrDeadlineExceeded));
  cancelPast();
}

TEST(FakeClock, WallClockMovesWithAdvance) {
  const WallTime start = WallTime(std::chrono::seconds(1'000'000));
  FakeClock clock(start);
  clock.Advance(30min);
  EXPECT_EQ(clock.WallNow() - start, 30min);
  clock.SetWall(start);
  EXPECT_EQ(clock.WallNow(), start);
}

TEST(SystemClock, TimerRunsOnAnotherThreadAndStopWaitsForIt) {
  auto clock = SystemClock();
  std::promise<std::thread::id> ran;
  auto t = clock->AfterFunc(0s, [&] { ran.set_value(std::this_thread::get_id()); });
  auto id = ran.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());
  // False, as the function has started. It also waits for the function to finish, so the promise
  // is no longer in use when it goes out of scope.
  EXPECT_FALSE(t->Stop());

  bool never = false;
  auto far = clock->AfterFunc(1h, [&] { never = true; });
  EXPECT_TRUE(far->Stop());
  EXPECT_FALSE(far->Stop());
  EXPECT_FALSE(never);

  // Stop while the function runs returns only after it has.
  std::promise<void> entered, proceed;
  std::atomic<bool> done{false};
  auto slow = clock->AfterFunc(0s, [&] {
    entered.set_value();
    proceed.get_future().wait();
    done = true;
  });
  // Makes sure that Stop meets a running function and not one still armed, which it would simply
  // drop.
  entered.get_future().wait();
  // Another thread lets the function go on, because this one may already be blocked in Stop.
  std::thread releaser([&] { proceed.set_value(); });
  EXPECT_FALSE(slow->Stop());
  EXPECT_TRUE(done.load());
  releaser.join();
}

TEST(SystemClock, WaitsEndWithTheContext) {
  auto clock = SystemClock();
  // A moment already past succeeds without blocking.
  EXPECT_TRUE(clock->WaitUntil(Context(), clock->Now() - 1s));
  auto [ctx, cancel] = WithCancel(Context());
  std::thread canceller([cancel = cancel] { cancel(); });
  // The longest possible sleep, so only the cancel can end it.
  auto st = clock->SleepFor(ctx, Duration::max());
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCanceled));

  auto ticker = clock->NewTicker(1ms);
  // Two waits in a row show that the ticker repeats.
  EXPECT_TRUE(ticker->Wait(Context()));
  EXPECT_TRUE(ticker->Wait(Context()));
  std::thread stopper([&] { ticker->Stop(); });
  stopper.join();
  // Fails instead of blocking: the join guarantees that the ticker was stopped before this call.
  EXPECT_TRUE(ticker->Wait(Context()).error().Is(ErrCanceled));
}

}  // namespace
}  // namespace platform
