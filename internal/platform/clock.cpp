#include "internal/platform/clock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "internal/platform/clock_internal.h"

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;
using detail::TimerEntry;
using TimerKey = std::pair<MonoTime, uint64_t>;

// One thread runs the functions of all real timers. It runs only while a
// timer is armed, so a program without timers has no such thread at exit.
class TimerThread {
 public:
  static TimerThread& Get() {
    static auto* t = new TimerThread();  // never destroyed: timers may outlive statics
    return *t;
  }

  TimerKey Add(MonoTime when, std::shared_ptr<TimerEntry> e) {
    std::lock_guard lk(mu_);
    const TimerKey key{when, next_++};
    if (!running_) {
      // Detached: once it has cleared running_ under mu_ it touches nothing.
      std::thread([this] { run(); }).detach();
      running_ = true;
    }
    const bool first = queue_.empty() || key < queue_.begin()->first;
    queue_.emplace(key, std::move(e));
    if (first) cv_.notify_one();
    return key;
  }

  void Remove(const TimerKey& key) {
    std::lock_guard lk(mu_);
    if (queue_.erase(key) != 0 && queue_.empty()) cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lk(mu_);
    while (!queue_.empty()) {
      auto it = queue_.begin();
      const MonoTime when = it->first.first;
      if (when > Steady::now()) {
        cv_.wait_until(lk, when);
        continue;
      }
      auto e = std::move(it->second);
      queue_.erase(it);
      lk.unlock();
      e->Fire();
      lk.lock();
    }
    running_ = false;
  }

  std::mutex mu_;               // guards next_, queue_, running_
  std::condition_variable cv_;  // the front of queue_ changed or it ran empty
  uint64_t next_ = 0;
  std::map<TimerKey, std::shared_ptr<TimerEntry>> queue_;
  bool running_ = false;
};

class SystemTimer final : public Timer {
 public:
  SystemTimer(Duration d, std::function<void()> fn) : e_(std::make_shared<TimerEntry>(std::move(fn))) {
    const MonoTime now = Steady::now();
    const MonoTime when = d > MonoTime::max() - now ? MonoTime::max() : now + d;
    key_ = TimerThread::Get().Add(when, e_);
  }
  bool Stop() override {
    TimerThread::Get().Remove(key_);
    return e_->Stop();
  }

 private:
  std::shared_ptr<TimerEntry> e_;
  TimerKey key_;
};

// Needs no thread: the next tick is computed when someone waits for it.
class SystemTicker final : public Ticker {
 public:
  explicit SystemTicker(Duration period) : period_(period), next_(Steady::now() + period) {}

  Status Wait(const Context& ctx) override {
    std::unique_lock lk(mu_);
    for (;;) {
      if (stopped_) return Fail(ErrCanceled);
      if (auto err = ctx.Err(); !err) return err;
      const MonoTime now = Steady::now();
      if (now >= next_) {
        // Ticks nobody waited for are dropped but one.
        next_ += period_ * ((now - next_) / period_ + 1);
        return {};
      }
      (void)cv_.wait_until(lk, ctx.StopToken(), next_, [this] { return stopped_; });
    }
  }

  void Stop() override {
    std::lock_guard lk(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  const Duration period_;
  std::mutex mu_;                   // guards next_ and stopped_
  std::condition_variable_any cv_;  // stopped_ was set
  MonoTime next_;
  bool stopped_ = false;
};

class RealClock final : public Clock {
 public:
  MonoTime Now() const override { return Steady::now(); }
  WallTime WallNow() const override { return std::chrono::system_clock::now(); }

  Status WaitUntil(const Context& ctx, MonoTime t) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    while (!ctx.Done() && Steady::now() < t) (void)cv.wait_until(lk, ctx.StopToken(), t, [] { return false; });
    return ctx.Err();
  }

  std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override {
    return std::make_unique<SystemTimer>(d, std::move(fn));
  }

  std::unique_ptr<Ticker> NewTicker(Duration period) override { return std::make_unique<SystemTicker>(period); }

  std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) override {
    return platform::WithTimeout(parent, timeout);
  }
};

}  // namespace

Status Clock::SleepFor(const Context& ctx, Duration d) {
  const MonoTime now = Now();
  return WaitUntil(ctx, d > MonoTime::max() - now ? MonoTime::max() : now + d);
}

std::shared_ptr<Clock> SystemClock() {
  static const auto* clock = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
  return *clock;
}

}  // namespace platform
