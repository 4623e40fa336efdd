/*
 * Drives a WorkerPool with jobs that block inside a Gate, so that the tests decide how long
 * workers stay busy and can read how many ran at once and on how many threads. Limits are checked
 * only after the gate's counters show that the jobs have got far enough. Each test ends with
 * Shutdown and then JoinAll: workers wait for more jobs until Shutdown, and they use the pool,
 * which is destroyed before the task group.
 */
#include "internal/platform/sync/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace platform::sync {
namespace {

using namespace std::chrono_literals;

// Jobs that hold until released, counting how many run at once.
class Gate {
 public:
  WorkerPool::Job Job() {
    return [this] {
      std::unique_lock lk(m_);
      ++running_;
      peak_ = std::max(peak_, running_);
      ids_.insert(std::this_thread::get_id());
      cv_.notify_all();
      // Waiting releases m_, so other jobs can enter and be counted while this one holds its
      // worker.
      cv_.wait(lk, [this] { return open_; });
      --running_;
      ++done_;
      cv_.notify_all();
    };
  }
  bool WaitRunning(int n) {
    std::unique_lock lk(m_);
    // The time limit turns a job that never starts into a failed assertion instead of a hang.
    return cv_.wait_for(lk, 30s, [&] { return running_ >= n; });
  }
  bool WaitDone(int n) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, 30s, [&] { return done_ >= n; });
  }
  int Running() {
    std::lock_guard lk(m_);
    return running_;
  }
  void Open() {
    std::lock_guard lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  int Peak() {
    std::lock_guard lk(m_);
    return peak_;
  }
  size_t Threads() {
    std::lock_guard lk(m_);
    return ids_.size();
  }

 private:
  std::mutex m_;  // guards everything below
  std::condition_variable cv_;
  int running_ = 0, peak_ = 0, done_ = 0;
  bool open_ = false;
  std::set<std::thread::id> ids_;
};

TEST(WorkerPool, RunsAtMostMaxRunningAndQueuesAtMostMaxWaiting) {
  TaskGroup tasks;
  WorkerPool pool(tasks, 3, 5);
  Gate gate;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.TrySubmit(gate.Job()));
  // Once all three run, no worker is idle or starting, so exactly maxWaiting more fit: five are
  // queued and the ninth job is refused.
  ASSERT_TRUE(gate.WaitRunning(3));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(pool.TrySubmit(gate.Job())) << i;
  EXPECT_FALSE(pool.TrySubmit(gate.Job()));
  gate.Open();
  ASSERT_TRUE(gate.WaitDone(8));
  EXPECT_EQ(gate.Peak(), 3);
  EXPECT_LE(gate.Threads(), 3U);
  pool.Shutdown();
  tasks.JoinAll();
}

TEST(WorkerPool, WorkersAreReusedAndStartAgainAfterShutdown) {
  TaskGroup tasks;
  WorkerPool pool(tasks, 4, 100);
  Gate gate;
  gate.Open();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.TrySubmit(gate.Job()));
    ASSERT_TRUE(gate.WaitDone(50 * (round + 1)));
    // The join must finish before the next round, whose first TrySubmit clears the shutdown flag;
    // a worker that had not seen it yet would stay.
    pool.Shutdown();
    tasks.JoinAll();  // the workers have ended
  }
  EXPECT_LE(gate.Threads(), 8U);
}

TEST(WorkerPool, ATakenPlaceCountsAsARunningJob) {
  TaskGroup tasks;
  WorkerPool pool(tasks, 2, 10);
  Gate warm;
  warm.Open();
  // No idle worker yet: no place.
  EXPECT_FALSE(pool.TryTakePlace());
  ASSERT_TRUE(pool.TrySubmit(warm.Job()));
  ASSERT_TRUE(pool.TrySubmit(warm.Job()));
  ASSERT_TRUE(warm.WaitDone(2));
  std::this_thread::sleep_for(10ms);  // both workers back to waiting

  Gate gate;
  std::optional<WorkerPool::Place> place;
  for (int i = 0; i < 1000 && !place; ++i) {
    place = pool.TryTakePlace();
    if (!place) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(place);
  // One place of two is lent, so one job runs and two wait. If the warm-up jobs shared a single
  // worker, the first submit here starts the second.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.TrySubmit(gate.Job()));
  ASSERT_TRUE(gate.WaitRunning(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(gate.Running(), 1);  // the other worker's place is taken
  // With jobs waiting, nobody jumps the queue.
  EXPECT_FALSE(pool.TryTakePlace());
  // Giving the place back with jobs queued wakes the sleeping worker, which takes the second job.
  place.reset();
  ASSERT_TRUE(gate.WaitRunning(2));
  gate.Open();
  ASSERT_TRUE(gate.WaitDone(3));
  EXPECT_EQ(gate.Peak(), 2);
  pool.Shutdown();
  tasks.JoinAll();
}

}  // namespace
}  // namespace platform::sync
