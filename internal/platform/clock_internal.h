#pragma once
// The part of a timer that the real and the fake clock share: the function
// and the rule that it runs at most once and that Stop waits for a run in
// progress.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::detail {

class TimerEntry {
 public:
  explicit TimerEntry(std::function<void()> fn) : fn_(std::move(fn)) {}

  // Runs the function unless it has run or been stopped.
  void Fire() {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu_);
      if (state_ != State::Armed) return;
      state_ = State::Running;
      runner_ = std::this_thread::get_id();
      fn = std::move(fn_);
    }
    fn();
    fn = nullptr;  // its captures go before Stop may return
    std::lock_guard lk(mu_);
    state_ = State::Done;
    cv_.notify_all();
  }

  // Timer::Stop.
  bool Stop() {
    std::function<void()> dropped;
    std::unique_lock lk(mu_);
    if (state_ == State::Armed) {
      state_ = State::Done;
      dropped = std::move(fn_);
      lk.unlock();
      return true;
    }
    if (state_ == State::Running && runner_ != std::this_thread::get_id())
      cv_.wait(lk, [this] { return state_ == State::Done; });
    return false;
  }

 private:
  enum class State { Armed, Running, Done };
  std::mutex mu_;               // guards all below
  std::condition_variable cv_;  // state_ became Done
  State state_ = State::Armed;
  std::thread::id runner_;
  std::function<void()> fn_;
};

}  // namespace platform::detail
