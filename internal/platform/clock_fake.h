#pragma once
// A clock for tests: time stands still until Advance moves it. Timers,
// tickers, waits and WithTimeout contexts respond to Advance as they would
// to real time passing, so tests never wait for real time.

#include <chrono>
#include <cstddef>
#include <memory>

#include "internal/platform/clock.h"

namespace platform {

class FakeClock final : public Clock {
 public:
  // Starts at an arbitrary monotonic time and at `wall` on the wall clock.
  explicit FakeClock(WallTime wall = WallTime(std::chrono::seconds(1'700'000'000)));
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  [[nodiscard]] MonoTime Now() const override;
  [[nodiscard]] WallTime WallNow() const override;
  [[nodiscard]] Status WaitUntil(const Context& ctx, MonoTime t) override;
  [[nodiscard]] std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override;
  [[nodiscard]] std::unique_ptr<Ticker> NewTicker(Duration period) override;
  [[nodiscard]] std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) override;

  // Moves both clocks forward by `d` (>= 0), stopping at every due timer,
  // tick and wait in time order. Timer functions run on the calling thread
  // before Advance returns (Advance(0) runs those already due); released
  // waiters no longer count as Waiters() when it returns.
  void Advance(Duration d);
  // Sets the wall clock alone (the monotonic clock never goes back).
  void SetWall(WallTime wall);

  // What time-driven code is waiting for: armed timers plus threads blocked
  // in WaitUntil or Ticker::Wait.
  [[nodiscard]] size_t Waiters() const;
  // Blocks until Waiters() >= n, so a test advances only once the code under
  // test is waiting; false when that takes longer than `limit` real time (a
  // safety net against a hanging test, not a timing assertion).
  [[nodiscard]] bool AwaitWaiters(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace platform
