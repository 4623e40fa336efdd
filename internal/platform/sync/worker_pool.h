#pragma once
// Jobs on up to `maxRunning` workers, which wait for more work once started,
// until Shutdown; at most `maxWaiting` more jobs wait for a worker. A thread
// of the caller's may take a worker's place for a job it runs itself.
//
// Threads: every operation from any thread, jobs included. The pool's lock
// is never held while a job runs or a worker starts.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/platform/sync/task_group.h"

namespace platform::sync {

class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;
  // Workers are tasks of `tasks`, which outlives the pool's work.
  WorkerPool(TaskGroup& tasks, size_t maxRunning, size_t maxWaiting)
      : tasks_(tasks), maxRunning_(maxRunning), maxWaiting_(maxWaiting) {}

  // Queues fn without waiting. False, with fn dropped, when maxWaiting jobs
  // wait already (or no worker can be started and none is left).
  [[nodiscard]] bool TrySubmit(Job fn);
  // Lets the workers end once the queue is empty; the next TrySubmit starts
  // new ones.
  void Shutdown();

  // An idle worker's place, taken by a job that its caller runs on its own
  // thread: one of the maxRunning while held. The worker sleeps on.
  class Place {
   public:
    Place(Place&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)) {}
    Place& operator=(Place&& o) noexcept {
      if (this != &o) {
        if (pool_) pool_->givePlaceBack();
        pool_ = std::exchange(o.pool_, nullptr);
      }
      return *this;
    }
    ~Place();

   private:
    friend class WorkerPool;
    explicit Place(WorkerPool* p) : pool_(p) {}
    WorkerPool* pool_;
  };
  // A place when a worker is idle and no job waits; none otherwise.
  [[nodiscard]] std::optional<Place> TryTakePlace();

 private:
  void work();
  void givePlaceBack();

  TaskGroup& tasks_;
  const size_t maxRunning_;
  const size_t maxWaiting_;
  std::mutex m_;                  // guards everything below
  std::condition_variable work_;  // a job or the shutdown: for workers
  std::deque<Job> queue_;
  size_t workers_ = 0;
  size_t idle_ = 0;
  size_t lent_ = 0;      // idle workers whose places are taken (Place)
  size_t starting_ = 0;  // workers spawned that have not yet looked for a job
  bool down_ = false;
};

}  // namespace platform::sync
