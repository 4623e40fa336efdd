#include "internal/platform/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

const Error ErrCanceled("context canceled");
const Error ErrDeadlineExceeded("context deadline exceeded");

using Clock = Context::Clock;
using TimerKey = std::pair<Clock::time_point, uint64_t>;

namespace detail {

struct ContextState {
  std::shared_ptr<ContextState> parent;       // kept alive: its timer may be what ends us
  std::optional<Clock::time_point> deadline;  // effective: ours or the parent's, whichever is earlier
  std::optional<TimerKey> timerKey;           // set before the state is shared, then read-only

  std::mutex mu;  // guards err
  std::optional<Error> err;
  std::stop_source src;
  // Registered on the parent's token once the state is shared; reset first in
  // the destructor so that a running callback never sees a half-destroyed state.
  std::optional<std::stop_callback<std::function<void()>>> onParent;

  ~ContextState();
  void cancel(const Error& e);
  // Ends the context when its deadline has passed, whether or not the timer
  // thread has got to it yet, so that Done() is exact.
  void expireIfDue() {
    if (deadline && Clock::now() >= *deadline) cancel(ErrDeadlineExceeded);
  }
  bool ended() {
    std::lock_guard lk(mu);
    return err.has_value();
  }
};

}  // namespace detail

using detail::ContextState;

namespace {

// One thread for all deadlines: it ends each context whose deadline comes.
// The thread runs only while a deadline is pending and a short while after,
// so that a program whose contexts have all ended has no timer thread left,
// while a burst of requests with time-outs does not start one thread each.
// Adding and removing entries wakes the thread only when an entry is due
// before it would look anyway: it looks at least every kLinger, so a request
// with a time-out, whose entry comes and goes long before its deadline, costs
// the thread nothing (a wake-up costs more than the rest of the request's
// own work here).
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    // Never destroyed: contexts may outlive static destruction order.
    static auto* timer = new DeadlineTimer();
    return *timer;
  }

  uint64_t NextID() { return next_.fetch_add(1, std::memory_order_relaxed); }

  void Add(const TimerKey& key, std::weak_ptr<ContextState> s) {
    std::lock_guard lk(mu_);
    if (!running_) {
      // Detached: a thread that ran dry touches nothing after it cleared
      // running_ and gave up mu_, and the timer itself is never destroyed.
      std::thread([this] { run(); }).detach();
      running_ = true;
      wake_ = Clock::time_point::min();
    }
    queue_.emplace(key, std::move(s));
    if (key.first < wake_) cv_.notify_one();
  }

  void Remove(const TimerKey& key) {
    std::lock_guard lk(mu_);
    queue_.erase(key);
  }

  bool WaitIdle(Clock::duration limit) {
    std::unique_lock lk(mu_);
    return idle_.wait_for(lk, limit, [this] { return !running_; });
  }

 private:
  static constexpr auto kLinger = std::chrono::milliseconds(500);

  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (queue_.empty()) {
        wake_ = now + kLinger;
        const bool added = cv_.wait_until(lk, wake_, [this] { return !queue_.empty(); });
        wake_ = Clock::time_point::min();
        if (!added) break;
        continue;
      }
      auto it = queue_.begin();
      if (const Clock::time_point when = it->first.first; when > now) {
        wake_ = std::min(when, now + kLinger);
        cv_.wait_until(lk, wake_);
        wake_ = Clock::time_point::min();
        continue;
      }
      std::weak_ptr<ContextState> w = std::move(it->second);
      queue_.erase(it);
      lk.unlock();
      if (auto s = w.lock()) s->cancel(ErrDeadlineExceeded);
      lk.lock();
    }
    running_ = false;
    idle_.notify_all();
  }

  std::atomic<uint64_t> next_{0};
  std::mutex mu_;                 // guards queue_, running_ and wake_
  std::condition_variable cv_;    // an entry came that is due before wake_
  std::condition_variable idle_;  // running_ went false
  std::map<TimerKey, std::weak_ptr<ContextState>> queue_;
  bool running_ = false;  // a thread is in run() and will see every change of queue_
  // Until when the thread sleeps without looking at queue_; min() while it
  // is not asleep (it looks again before it sleeps).
  Clock::time_point wake_ = Clock::time_point::min();
};

}  // namespace

ContextState::~ContextState() {
  onParent.reset();
  if (timerKey) DeadlineTimer::Get().Remove(*timerKey);
}

void ContextState::cancel(const Error& e) {
  {
    std::lock_guard lk(mu);
    if (err) return;
    err = e;
  }
  if (timerKey) DeadlineTimer::Get().Remove(*timerKey);
  src.request_stop();
}

bool Context::Done() const {
  if (!s_) return false;
  s_->expireIfDue();
  return s_->ended();
}

Status Context::Err() const {
  if (!s_) return {};
  s_->expireIfDue();
  std::lock_guard lk(s_->mu);
  if (s_->err) return std::unexpected(*s_->err);
  return {};
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!s_) return std::nullopt;
  return s_->deadline;
}

std::stop_token Context::StopToken() const {
  if (!s_) return {};
  return s_->src.get_token();
}

bool Context::WaitFor(Clock::duration d) const {
  const auto now = Clock::now();
  auto until = d > Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
  if (const auto dl = Deadline(); dl && *dl < until) until = *dl;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  (void)cv.wait_until(lk, StopToken(), until, [] { return false; });
  return Done();
}

// A child of `parent` that also ends at `deadline`, when given.
std::pair<Context, CancelFunc> deriveContext(const Context& parent, std::optional<Clock::time_point> deadline) {
  auto s = std::make_shared<ContextState>();
  s->parent = parent.s_;
  const auto inherited = parent.Deadline();
  const bool own = deadline && (!inherited || *deadline < *inherited);
  s->deadline = own ? deadline : inherited;

  const bool pastDue = own && *deadline <= Clock::now();
  if (own && !pastDue) s->timerKey = TimerKey{*deadline, DeadlineTimer::Get().NextID()};

  if (parent.s_) {
    ContextState* self = s.get();
    ContextState* up = parent.s_.get();
    // May run at once (parent ended already) or on another thread right away.
    s->onParent.emplace(up->src.get_token(), std::function<void()>([self, up] {
                          std::optional<Error> why;
                          {
                            std::lock_guard lk(up->mu);
                            why = up->err;
                          }
                          self->cancel(why ? *why : ErrCanceled);
                        }));
  }
  if (pastDue) {
    s->cancel(ErrDeadlineExceeded);
  } else if (s->timerKey) {
    // Should the parent have ended us meanwhile, the entry only fires in vain.
    DeadlineTimer::Get().Add(*s->timerKey, s);
  }

  CancelFunc cancel = [s] {
    s->expireIfDue();
    s->cancel(ErrCanceled);
  };
  return {Context(std::move(s)), std::move(cancel)};
}

bool detail::WaitTimerIdle(Clock::duration limit) { return DeadlineTimer::Get().WaitIdle(limit); }

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  return deriveContext(parent, deadline);
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) { return deriveContext(parent, std::nullopt); }

ExpiringContext WithExpiry(const Context& parent) {
  auto [ctx, cancel] = deriveContext(parent, std::nullopt);
  CancelFunc expire = [s = ctx.s_] { s->cancel(ErrDeadlineExceeded); };
  return {std::move(ctx), std::move(cancel), std::move(expire)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  const auto now = Clock::now();
  // A time-out too long to represent is no deadline at all.
  if (timeout > Clock::time_point::max() - now) return deriveContext(parent, std::nullopt);
  return deriveContext(parent, now + timeout);
}

}  // namespace platform
