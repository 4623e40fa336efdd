#include "internal/platform/sync/worker_pool.h"

#include <system_error>

namespace platform::sync {

bool WorkerPool::TrySubmit(Job fn) {
  std::unique_lock lk(m_);
  const size_t free = idle_ > lent_ ? idle_ - lent_ : 0;
  // Jobs that free or starting workers are about to take do not wait.
  if (queue_.size() >= maxWaiting_ + free + starting_) return false;
  down_ = false;
  queue_.push_back(std::move(fn));
  if (free > 0) {
    lk.unlock();
    work_.notify_one();
    return true;
  }
  if (workers_ < maxRunning_) {
    ++workers_;
    ++starting_;
    lk.unlock();
    try {
      tasks_.Spawn([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to be had: refused as busy, unless a worker is left to
      // take the job.
      lk.lock();
      --workers_;
      --starting_;
      if (workers_ == 0) {
        queue_.pop_back();
        return false;
      }
    }
  }
  return true;
}

std::optional<WorkerPool::Place> WorkerPool::TryTakePlace() {
  std::lock_guard lk(m_);
  if (!queue_.empty() || idle_ <= lent_ || down_) return std::nullopt;
  ++lent_;
  return Place(this);
}

WorkerPool::Place::~Place() {
  if (pool_) pool_->givePlaceBack();
}

void WorkerPool::givePlaceBack() {
  {
    std::lock_guard lk(m_);
    --lent_;
    if (queue_.empty() && !down_) return;
  }
  // A job that waited for the place, or a worker that may now end.
  work_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock lk(m_);
  --starting_;
  for (;;) {
    ++idle_;
    // A worker whose place is lent sleeps on, neither working nor ending:
    // only as many as are free run.
    work_.wait(lk, [this] { return idle_ > lent_ && (!queue_.empty() || down_); });
    --idle_;
    if (queue_.empty()) {
      --workers_;
      return;
    }
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    tasks_.Guarded(fn);
    fn = nullptr;
    lk.lock();
  }
}

void WorkerPool::Shutdown() {
  {
    std::lock_guard lk(m_);
    down_ = true;
  }
  work_.notify_all();
}

}  // namespace platform::sync
