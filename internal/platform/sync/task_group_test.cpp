/*
 * Runs a TaskGroup through nested spawning, reuse after a join, and tasks that throw.
 */
#include "internal/platform/sync/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

namespace platform::sync {
namespace {

TEST(TaskGroup, JoinAllWaitsForEveryTaskAlsoThoseSpawnedByTasks) {
  std::atomic<int> done{0};
  TaskGroup g;
  for (int i = 0; i < 20; ++i) {
    g.Spawn([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // The outer task is still listed as running while it spawns, so JoinAll cannot find the list
      // empty in between: 20 outer and 20 inner tasks make 40.
      g.Spawn([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++done;
      });
      ++done;
    });
  }
  g.JoinAll();
  EXPECT_EQ(done, 40);
  // Usable again afterwards.
  g.Spawn([&] { ++done; });
  g.JoinAll();
  EXPECT_EQ(done, 41);
}

TEST(TaskGroup, RunningShortOfMemoryOrThreadsIsReportedNotFatal) {
  std::atomic<int> exhausted{0};
  TaskGroup g([&] { ++exhausted; });
  g.Spawn([] { throw std::bad_alloc(); });
  g.Spawn([] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
  std::function<void()> inline_ = [] { throw std::bad_alloc(); };
  // Runs on the test's own thread, so the count is two spawned tasks plus this call.
  g.Guarded(inline_);
  g.JoinAll();
  EXPECT_EQ(exhausted, 3);
}

}  // namespace
}  // namespace platform::sync
