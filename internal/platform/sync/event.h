#pragma once
// A one-shot event: fired once, for good; waiters return from then on.
//
// Threads: every operation from any thread. Fire wakes the waiters after
// the lock is released, so whoever fires keeps the event alive across the
// call.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "internal/platform/context.h"

namespace platform::sync {

class Event {
 public:
  // Harmless to call again.
  void Fire();
  [[nodiscard]] bool Done() const { return done_.load(std::memory_order_acquire); }
  // Blocks until the event fires or ctx ends; returns Done().
  bool Wait(const Context& ctx) const;
  // Blocks until the event fires or `d` of real time has passed; returns
  // Done().
  bool WaitFor(std::chrono::steady_clock::duration d) const;

 private:
  mutable std::mutex m_;  // serialises Fire with the waiters' checks
  mutable std::condition_variable_any cv_;
  std::atomic<bool> done_{false};
};

}  // namespace platform::sync
