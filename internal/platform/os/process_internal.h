#pragma once
// Pieces that the system's process starters share. Internal to the platform
// layer; needs no system header.

#include <condition_variable>
#include <mutex>

#include "internal/platform/os/process.h"

namespace platform {

// How a child ended, as every caller of Wait sees it: the first caller
// waits, the others (at the same time or later) get the same status. The
// lock also guards whatever the system side keeps about the running child,
// so that Kill never acts on a child that has been reaped.
class ExitOnce {
 public:
  // `wait` blocks until the child has ended, without the lock, and gives its
  // status; `settle` runs under the lock with it before anyone sees it.
  template <class Wait, class Settle>
  ExitStatus Get(Wait wait, Settle settle) {
    std::unique_lock lk(mu_);
    if (waiting_) {
      cv_.wait(lk, [this] { return reaped_; });
      return status_;
    }
    waiting_ = true;
    lk.unlock();
    ExitStatus st = wait();
    lk.lock();
    settle(st);
    status_ = st;
    reaped_ = true;
    cv_.notify_all();
    return st;
  }

  // Runs `f` under the lock while the child has not been reaped.
  template <class F>
  void WhileRunning(F f) {
    std::lock_guard lk(mu_);
    if (!reaped_) f();
  }

  [[nodiscard]] bool Reaped() {
    std::lock_guard lk(mu_);
    return reaped_;
  }

 private:
  std::mutex mu_;               // guards waiting_, reaped_, status_ and what the callers guard with it
  std::condition_variable cv_;  // reaped_ became true
  bool waiting_ = false;
  bool reaped_ = false;
  ExitStatus status_;
};

}  // namespace platform
