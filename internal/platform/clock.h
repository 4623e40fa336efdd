#pragma once
// Time as a seam: monotonic and wall-clock readings, timers, tickers and
// waits that end early with a Context. Code that measures or waits takes a
// Clock, so tests can drive time with FakeClock (clock_fake.h) instead of
// waiting for it. Everything here is safe from any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "internal/platform/context.h"
#include "internal/platform/error.h"

namespace platform {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// A pending call of a function after a delay (Clock::AfterFunc).
class Timer {
 public:
  virtual ~Timer() = default;  // does not stop the timer
  // Keeps the function from running; true when it had neither run nor been
  // stopped before. Should the function be running on another thread, waits
  // until it has returned, so that afterwards nothing of it runs any more
  // (called from inside the function itself, it returns at once).
  virtual bool Stop() = 0;
};

// Ticks every period, counted from its creation. A tick that nobody waits
// for is kept, but only one: a slow receiver misses ticks rather than
// receiving a burst.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // Blocks until the next tick (or takes the kept one); the context's error
  // when it ends first or the ticker has been stopped.
  [[nodiscard]] virtual Status Wait(const Context& ctx) = 0;
  // No tick after this; a waiting Wait returns ErrCanceled.
  virtual void Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time, for durations, deadlines and idle times.
  [[nodiscard]] virtual MonoTime Now() const = 0;
  // Wall-clock time, for expiry dates that come from outside (cookies).
  [[nodiscard]] virtual WallTime WallNow() const = 0;

  // Blocks until Now() reaches `t`. Success then; the context's error when
  // the context ends first (also when both have happened).
  [[nodiscard]] virtual Status WaitUntil(const Context& ctx, MonoTime t) = 0;

  // Runs `fn` once, `d` from now, on a thread of the clock, unless stopped
  // first. `fn` must be short and must not block: timers share the thread.
  // It never runs on the calling thread, not even for d <= 0.
  [[nodiscard]] virtual std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) = 0;

  // A ticker with the given period (> 0).
  [[nodiscard]] virtual std::unique_ptr<Ticker> NewTicker(Duration period) = 0;

  // A child of `parent` that also ends with ErrDeadlineExceeded once this
  // clock has advanced by `timeout`. On the system clock this is
  // platform::WithTimeout; on other clocks the child has no Deadline().
  // The cancel function releases the timer; call it on every way out.
  [[nodiscard]] virtual std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) = 0;

  // WaitUntil(ctx, Now() + d); a `d` too long to represent waits for the
  // context alone.
  [[nodiscard]] Status SleepFor(const Context& ctx, Duration d);
};

// The real clocks: std::chrono::steady_clock and system_clock. One shared
// instance that lives as long as the program.
[[nodiscard]] std::shared_ptr<Clock> SystemClock();

}  // namespace platform
