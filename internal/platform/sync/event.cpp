/*
 * Sets a one-shot flag and wakes its waiters; both waits return at once, without the lock, if it
 * is already set.
 */
#include "internal/platform/sync/event.h"

namespace platform::sync {

void Event::Fire() {
  {
    std::lock_guard lk(m_);
    // Set under the lock, so no waiter can test the flag and then sleep through the notify.
    if (done_.exchange(true, std::memory_order_acq_rel)) return;
  }
  cv_.notify_all();
}

bool Event::Wait(const Context& ctx) const {
  if (Done()) return true;
  std::unique_lock lk(m_);
  return cv_.wait(lk, ctx.StopToken(), [this] { return Done(); });
}

bool Event::WaitFor(std::chrono::steady_clock::duration d) const {
  if (Done()) return true;
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, d, [this] { return Done(); });
}

}  // namespace platform::sync
