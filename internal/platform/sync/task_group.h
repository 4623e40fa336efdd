#pragma once
// Joinable threads that reap each other: a finished thread is joined by the
// next Spawn or by JoinAll.
//
// Threads: Spawn from any thread, a task included; JoinAll from a thread
// that is no task of the group. The group's lock is held only for its own
// lists, never while a task runs.

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform::sync {

class TaskGroup {
 public:
  // `exhausted` is called on a task whose work ran out of memory or threads
  // (std::bad_alloc, std::system_error), in place of ending the program.
  explicit TaskGroup(std::function<void()> exhausted = {}) : exhausted_(std::move(exhausted)) {}
  // JoinAll.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Fails with std::system_error when no thread can be started; the group
  // holds nothing of it then.
  void Spawn(std::function<void()> fn);
  // Runs fn, with running short of memory or threads turned into the call
  // of `exhausted`: a task's work then ends, the program goes on.
  template <class F>
  void Guarded(F& fn) {
    try {
      fn();
    } catch (const std::bad_alloc&) {
      if (exhausted_) exhausted_();
    } catch (const std::system_error&) {
      if (exhausted_) exhausted_();
    }
  }
  // Waits until every task has finished and joins them.
  void JoinAll();

 private:
  const std::function<void()> exhausted_;
  std::mutex m_;  // guards running_, done_
  std::condition_variable cv_;
  std::list<std::thread> running_;
  std::vector<std::thread> done_;
};

}  // namespace platform::sync
