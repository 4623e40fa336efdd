/*
 * Keeps a simulated time that only Advance moves, and wakes or runs whatever is due on the way.
 * The clock and the timers and tickers it hands out share one State through shared_ptr, so a
 * handle may outlive the clock. Blocked threads put a Waiter in a list and sleep on the one
 * condition variable; Advance marks it released and takes it off the list. Timer functions sit in
 * a map ordered by due time and run on the thread that calls Advance, with the lock given up.
 * AwaitWaiters sleeps on the same variable, so a newly armed timer or newly blocked thread has to
 * notify it.
 */
#include "internal/platform/clock_fake.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/platform/clock_internal.h"

namespace platform {

using detail::TimerEntry;

namespace {

using TimerKey = std::pair<MonoTime, uint64_t>;

// One blocked call, shared by its thread and the list it stands in. Whoever sets released also
// takes it off the list, so the thread removes it only when it wakes unreleased.
struct Waiter {
  MonoTime until;
  bool released = false;
};

// Never has a kept tick and a waiting thread at once: Wait takes a kept tick instead of queueing,
// and Advance keeps one only when the queue is empty.
struct TickerState {
  Duration period;
  MonoTime next;
  bool kept = false;  // a tick that nobody has taken yet
  bool stopped = false;
  std::list<std::shared_ptr<Waiter>> waiting;  // blocked in Wait, oldest first
};

}  // namespace

struct FakeClock::State {
  mutable std::mutex mu;  // guards everything below
  // Time moved, a waiter was released, or what counts as Waiters() changed.
  mutable std::condition_variable_any cv;
  MonoTime now{std::chrono::hours(1)};
  WallTime wall;
  // Makes each key unique and breaks ties: timers due at the same moment fire in the order they
  // were armed.
  uint64_t nextKey = 0;
  std::map<TimerKey, std::shared_ptr<TimerEntry>> timers;
  std::list<std::shared_ptr<Waiter>> sleepers;  // blocked in WaitUntil
  std::list<std::shared_ptr<TickerState>> tickers;

  // The caller holds mu. A ticker counts only through the threads blocked on it, so an idle one
  // adds nothing.
  size_t waitersLocked() const {
    size_t n = timers.size() + sleepers.size();
    for (const auto& t : tickers) n += t->waiting.size();
    return n;
  }

  // The earliest moment at which something happens, if any.
  std::optional<MonoTime> nextEventLocked() const {
    std::optional<MonoTime> e;
    auto consider = [&](MonoTime t) {
      if (!e || t < *e) e = t;
    };
    if (!timers.empty()) consider(timers.begin()->first.first);
    for (const auto& w : sleepers) consider(w->until);
    // A ticker whose tick is kept and that nobody waits for gains nothing
    // from further ticks until someone takes the kept one.
    for (const auto& t : tickers)
      if (!t->kept || !t->waiting.empty()) consider(t->next);
    return e;
  }
};

namespace {

// Has no destructor that stops it: dropping the handle leaves the timer armed in the map.
class FakeTimer final : public Timer {
 public:
  FakeTimer(std::shared_ptr<FakeClock::State> s, TimerKey key, std::shared_ptr<TimerEntry> e)
      : s_(std::move(s)), key_(key), e_(std::move(e)) {}
  bool Stop() override {
    {
      std::lock_guard lk(s_->mu);
      if (s_->timers.erase(key_) != 0) s_->cv.notify_all();
    }
    // Called after mu is released, because it may wait for a running function that itself needs
    // the clock.
    return e_->Stop();
  }

 private:
  std::shared_ptr<FakeClock::State> s_;
  TimerKey key_;
  std::shared_ptr<TimerEntry> e_;
};

class FakeTicker final : public Ticker {
 public:
  FakeTicker(std::shared_ptr<FakeClock::State> s, std::shared_ptr<TickerState> t)
      : s_(std::move(s)), t_(std::move(t)) {}
  // Takes the ticker out of the shared list, or Advance would go on stepping through its ticks.
  ~FakeTicker() override { Stop(); }

  Status Wait(const Context& ctx) override {
    std::unique_lock lk(s_->mu);
    if (t_->stopped) return Fail(ErrCanceled);
    // An ended context wins over a kept tick, which stays for the next call.
    if (auto err = ctx.Err(); !err) return err;
    if (t_->kept) {
      t_->kept = false;
      return {};
    }
    auto w = std::make_shared<Waiter>();
    t_->waiting.push_back(w);
    s_->cv.notify_all();
    (void)s_->cv.wait(lk, ctx.StopToken(), [&] { return w->released || t_->stopped; });
    // Checked before stop and cancellation, so a tick already handed to this thread is not lost
    // when either happens at the same time.
    if (w->released) return {};
    t_->waiting.remove(w);
    s_->cv.notify_all();
    if (t_->stopped) return Fail(ErrCanceled);
    // Neither released nor stopped, so the stop token ended the wait. A context records its error
    // before it requests the stop, so this is a failure.
    return ctx.Err();
  }

  void Stop() override {
    std::lock_guard lk(s_->mu);
    if (t_->stopped) return;
    t_->stopped = true;
    s_->tickers.remove(t_);
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<FakeClock::State> s_;
  std::shared_ptr<TickerState> t_;
};

}  // namespace

FakeClock::FakeClock(WallTime wall) : s_(std::make_shared<State>()) { s_->wall = wall; }
FakeClock::~FakeClock() = default;

MonoTime FakeClock::Now() const {
  std::lock_guard lk(s_->mu);
  return s_->now;
}

WallTime FakeClock::WallNow() const {
  std::lock_guard lk(s_->mu);
  return s_->wall;
}

Status FakeClock::WaitUntil(const Context& ctx, MonoTime t) {
  std::unique_lock lk(s_->mu);
  if (auto err = ctx.Err(); !err) return err;
  if (s_->now >= t) return {};
  auto w = std::make_shared<Waiter>(Waiter{t});
  s_->sleepers.push_back(w);
  s_->cv.notify_all();
  (void)s_->cv.wait(lk, ctx.StopToken(), [&] { return w->released; });
  if (!w->released) {
    s_->sleepers.remove(w);
    s_->cv.notify_all();
  }
  // Asked even after a release: a context that has ended by now turns a reached time into a
  // failure.
  return ctx.Err();
}

std::unique_ptr<Timer> FakeClock::AfterFunc(Duration d, std::function<void()> fn) {
  auto e = std::make_shared<TimerEntry>(std::move(fn));
  std::lock_guard lk(s_->mu);
  // A delay beyond the room left saturates at max() instead of overflowing, and a negative one
  // counts as zero. Even then the function waits for the next Advance.
  const MonoTime when = d > MonoTime::max() - s_->now ? MonoTime::max() : s_->now + std::max(d, Duration::zero());
  const TimerKey key{when, s_->nextKey++};
  s_->timers.emplace(key, e);
  s_->cv.notify_all();
  return std::make_unique<FakeTimer>(s_, key, std::move(e));
}

std::unique_ptr<Ticker> FakeClock::NewTicker(Duration period) {
  auto t = std::make_shared<TickerState>();
  std::lock_guard lk(s_->mu);
  t->period = period;
  t->next = s_->now + period;
  // No notification is needed, as a ticker without a blocked thread does not change Waiters().
  s_->tickers.push_back(t);
  return std::make_unique<FakeTicker>(s_, std::move(t));
}

std::pair<Context, CancelFunc> FakeClock::WithTimeout(const Context& parent, Duration timeout) {
  auto x = WithExpiry(parent);
  if (timeout <= Duration::zero()) {
    x.expire();
    return {std::move(x.ctx), std::move(x.cancel)};
  }
  // Shared because the cancel function holding it must be copyable. If the parent ends the context
  // first, the timer stays armed until cancel is called or its time comes.
  std::shared_ptr<Timer> timer = AfterFunc(timeout, x.expire);
  CancelFunc cancel = [timer, cancel = std::move(x.cancel)] {
    timer->Stop();
    cancel();
  };
  return {std::move(x.ctx), std::move(cancel)};
}

void FakeClock::Advance(Duration d) {
  std::unique_lock lk(s_->mu);
  const MonoTime target = s_->now + std::max(d, Duration::zero());
  for (;;) {
    const auto e = s_->nextEventLocked();
    // An idle ticker's next tick can lie behind now once its kept tick is taken while timer
    // functions run; max() keeps time from going back.
    const MonoTime step = e && *e <= target ? std::max(*e, s_->now) : target;
    s_->wall += step - s_->now;
    s_->now = step;
    if (!e || *e > target) break;

    for (auto it = s_->sleepers.begin(); it != s_->sleepers.end();) {
      if ((*it)->until <= step) {
        (*it)->released = true;
        // Erased here rather than by the woken thread, so Waiters() is right even if that thread
        // has not run yet.
        it = s_->sleepers.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& t : s_->tickers) {
      if (t->next > step) continue;
      t->next += t->period;
      if (!t->waiting.empty()) {
        // One tick releases one thread, the one that has waited longest.
        t->waiting.front()->released = true;
        t->waiting.pop_front();
      } else {
        t->kept = true;
      }
    }
    // Collected in key order and taken out of the map before they run. Timers armed by these
    // functions are found in the next round, at their own time.
    std::vector<std::shared_ptr<TimerEntry>> due;
    while (!s_->timers.empty() && s_->timers.begin()->first.first <= step) {
      due.push_back(std::move(s_->timers.begin()->second));
      s_->timers.erase(s_->timers.begin());
    }
    s_->cv.notify_all();
    if (!due.empty()) {
      // Timer functions may use the clock; they run without its lock.
      lk.unlock();
      // Does nothing for a timer that was stopped after the lock was given up.
      for (auto& t : due) t->Fire();
      lk.lock();
    }
  }
  // Tickers skipped above as idle catch up with their schedule.
  for (auto& t : s_->tickers) {
    if (t->next > target) continue;
    // Jumps to the first tick after target in one step. With a period of 30s, next at 60s and
    // target at 90s, this adds 30s * (30 / 30 + 1) = 60s and gives 120s.
    t->next += t->period * ((target - t->next) / t->period + 1);
    t->kept = true;
  }
  s_->cv.notify_all();
}

void FakeClock::SetWall(WallTime wall) {
  std::lock_guard lk(s_->mu);
  s_->wall = wall;
}

size_t FakeClock::Waiters() const {
  std::lock_guard lk(s_->mu);
  return s_->waitersLocked();
}

bool FakeClock::AwaitWaiters(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, limit, [&] { return s_->waitersLocked() >= n; });
}

}  // namespace platform
