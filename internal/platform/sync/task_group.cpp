#include "internal/platform/sync/task_group.h"

namespace platform::sync {

TaskGroup::~TaskGroup() { JoinAll(); }

void TaskGroup::Spawn(std::function<void()> fn) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lk(m_);
    finished.swap(done_);
    auto it = running_.emplace(running_.end());
    // The new thread takes m_ before it touches its list entry, so the
    // entry holds the thread by then.
    try {
      *it = std::thread([this, it, fn = std::move(fn)]() mutable {
        Guarded(fn);
        fn = nullptr;  // its captures go while the group certainly lives
        std::lock_guard lk2(m_);
        done_.push_back(std::move(*it));
        running_.erase(it);
        cv_.notify_all();
      });
    } catch (...) {
      running_.erase(it);  // JoinAll would wait for it for ever
      throw;
    }
  }
  for (auto& t : finished) t.join();
}

void TaskGroup::JoinAll() {
  std::vector<std::thread> finished;
  {
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return running_.empty(); });
    finished.swap(done_);
  }
  for (auto& t : finished) t.join();
}

}  // namespace platform::sync
