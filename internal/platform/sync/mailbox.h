#pragma once
// A one-slot mailbox: one value from whoever has it to the one who waits
// for it, or closed without one.
//
// Threads: Put, Close and Wait from any threads; the first Put or Close
// counts. The waiter is woken after the lock is released, so whoever calls
// Put or Close keeps the mailbox alive across the call (as a shared_ptr does).

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/platform/context.h"
#include "internal/platform/error.h"

namespace platform::sync {

template <class T>
class Mailbox {
 public:
  // False, with v dropped, when the mailbox holds a value or is closed.
  bool Put(T v) {
    {
      std::lock_guard lk(m_);
      if (v_ || closed_) return false;
      v_ = std::move(v);
    }
    cv_.notify_all();
    return true;
  }
  // False when the mailbox holds a value or is closed already.
  bool Close() {
    {
      std::lock_guard lk(m_);
      if (v_ || closed_) return false;
      closed_ = true;
    }
    cv_.notify_all();
    return true;
  }
  // The value; nullopt when closed; the context's error when it ends first.
  // One waiter: the value is taken out.
  [[nodiscard]] Result<std::optional<T>> Wait(const Context& ctx) {
    std::unique_lock lk(m_);
    cv_.wait(lk, ctx.StopToken(), [this] { return v_.has_value() || closed_; });
    if (v_) return std::optional<T>(std::move(v_));
    if (closed_) return std::optional<T>();
    return std::unexpected(ctx.Err().error());
  }

 private:
  std::mutex m_;  // guards v_, closed_
  std::condition_variable_any cv_;
  std::optional<T> v_;
  bool closed_ = false;
};

}  // namespace platform::sync
