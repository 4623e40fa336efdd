#pragma once
// The pieces of ProcessPlugin that its source files share: one started
// process with its signals, mailboxes, ordered writes and the task helpers.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/clock.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/os/process.h"
#include "internal/plugins/process/plugin.h"
#include "internal/plugins/process/protocol.h"

namespace plugins::process {

// A one-slot mailbox: one answer from the reader to a waiting call, or
// closed without one when the process has gone.
class mailbox {
 public:
  // Neither blocks; only the first of the two counts.
  void Put(rpcMsg m);
  void Close();
  // The answer; nullopt when closed; the context's error when it ends first.
  [[nodiscard]] platform::Result<std::optional<rpcMsg>> Wait(const platform::Context& ctx);

 private:
  std::mutex m_;  // guards msg_, closed_
  std::condition_variable_any cv_;
  std::optional<rpcMsg> msg_;
  bool closed_ = false;
};

// The child's input as a sequence of whole lines. A turn, taken without
// blocking, fixes the place of a line; writing it waits for the turns before
// it. So a caller can fix its place while it holds the plugin's lock and
// write after releasing it, and a write that blocks on a plugin that no
// longer reads never holds that lock.
class lineOutput {
 public:
  explicit lineOutput(std::shared_ptr<platform::Process> p) : p_(std::move(p)) {}

  [[nodiscard]] uint64_t Take();
  // Writes `line` in turn `t` with one write call, after the earlier turns.
  // Fails with the write's error, or with the context's when it ends first;
  // the turn is used up either way.
  [[nodiscard]] platform::Status Write(const platform::Context& ctx, uint64_t t, std::string_view line);

 private:
  void advanceLocked();

  std::shared_ptr<platform::Process> p_;
  std::mutex m_;  // guards next_, serving_, skipped_, waiting_
  uint64_t next_ = 0;           // the next turn handed out
  uint64_t serving_ = 0;        // the turn allowed to write
  std::set<uint64_t> skipped_;  // turns given up before they came
  // Writers waiting for their turn, each woken alone when it comes.
  std::map<uint64_t, std::condition_variable_any*> waiting_;
};

// Answers that a task of their own writes in the order given, so that the
// reader hands an answer over without waiting for the plugin to read.
class answerQueue {
 public:
  explicit answerQueue(size_t maxBytes) : max_(maxBytes) {}
  // Queues a line, waiting while maxBytes are queued already; the line is
  // dropped when ctx ends first. True when no writer runs: the caller then
  // starts one, which takes lines until Next finds none.
  [[nodiscard]] bool Push(const platform::Context& ctx, std::string line);
  // The next line for the writer; nullopt, and the writer's end, when none
  // is queued.
  [[nodiscard]] std::optional<std::string> Next();

 private:
  const size_t max_;
  std::mutex m_;  // guards everything below
  std::condition_variable_any room_;
  std::deque<std::string> lines_;
  size_t bytes_ = 0;
  bool writing_ = false;
};

// One started plugin process and what belongs to it alone. Tasks of the
// process hold it by shared ownership.
struct proc {
  explicit proc(std::shared_ptr<platform::Process> process);

  const std::shared_ptr<platform::Process> p;
  lineOutput out;  // p's standard input
  std::shared_ptr<Observer> obs;  // the plugin's observer when p started; null for none

  // Under the plugin's mu.
  std::unordered_map<std::string, std::shared_ptr<mailbox>> pending;  // calls waiting, by id text
  bool dropped = false;                   // pending closed and gone: the process was stopped or has ended
  std::unique_ptr<platform::Timer> stopTimer;  // the forced end after a stop

  answerQueue quick{ProcessPlugin::kMaxQuickBytes};  // answers that need no work, refusals among them

  // One-shot signals as contexts: each ends once, for good.
  platform::Context dead;      // the process has ended
  platform::CancelFunc fireDead;
  platform::Context stopped;   // stopped or ended: requests of this process give up
  platform::CancelFunc fireStopped;
  platform::Context outDone;   // the output reader has finished
  platform::CancelFunc fireOutDone;
};

// Joinable threads that reap each other: a finished thread is joined by the
// next Spawn or by JoinAll.
class taskGroup {
 public:
  // `exhausted` is called on a task whose work ran out of memory or threads
  // (std::bad_alloc, std::system_error), in place of ending the program.
  explicit taskGroup(std::function<void()> exhausted = {}) : exhausted_(std::move(exhausted)) {}
  ~taskGroup();
  // Fails with std::system_error when no thread can be started; the group
  // holds nothing of it then.
  void Spawn(std::function<void()> fn);
  // Runs fn, with running short of memory or threads turned into the call
  // of `exhausted`. A plugin can make the host run short (huge lines,
  // floods): its process is ended and the run reports it, instead of the
  // whole tool aborting with the plugin and the unpacked package left behind.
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
  // Waits until every task has finished and joins them. Not from a task.
  void JoinAll();

 private:
  const std::function<void()> exhausted_;
  std::mutex m_;  // guards running_, done_
  std::condition_variable cv_;
  std::list<std::thread> running_;
  std::vector<std::thread> done_;
};

// Bytes of one plugin's requests and answers held in memory.
class byteBudget {
 public:
  // Charges n unless the charges would then pass `limit`; never blocks.
  [[nodiscard]] bool TryCharge(size_t n, size_t limit);
  // Charges n whatever the limit: for bytes that exist already.
  void Charge(size_t n);
  void Release(size_t n);

 private:
  std::mutex m_;  // guards used_
  size_t used_ = 0;
};

// A charge on a budget, released when its holder goes.
class budgetHold {
 public:
  budgetHold() = default;
  budgetHold(byteBudget& b, size_t n) : b_(&b), n_(n) {}
  budgetHold(budgetHold&& o) noexcept : b_(std::exchange(o.b_, nullptr)), n_(std::exchange(o.n_, 0)) {}
  budgetHold& operator=(budgetHold&& o) noexcept;
  ~budgetHold();
  // Charges n instead, whatever the limit.
  void Reset(size_t n);

 private:
  byteBudget* b_ = nullptr;
  size_t n_ = 0;
};

// Jobs on up to `maxRunning` workers, which wait for more work once started,
// until Shutdown; at most `maxWaiting` more jobs wait for a worker.
class workerPool {
 public:
  using Job = std::move_only_function<void()>;
  workerPool(taskGroup& tasks, size_t maxRunning, size_t maxWaiting)
      : tasks_(tasks), maxRunning_(maxRunning), maxWaiting_(maxWaiting) {}
  // Queues fn without waiting. False, with fn dropped, when maxWaiting jobs
  // wait already.
  [[nodiscard]] bool TrySubmit(Job fn);
  // Lets the workers end once the queue is empty; the next TrySubmit starts
  // new ones.
  void Shutdown();

 private:
  void work();

  taskGroup& tasks_;
  const size_t maxRunning_;
  const size_t maxWaiting_;
  std::mutex m_;  // guards everything below
  std::condition_variable work_;  // a job or the shutdown: for workers
  std::deque<Job> queue_;
  size_t workers_ = 0;
  size_t idle_ = 0;
  size_t starting_ = 0;  // workers spawned that have not yet looked for a job
  bool down_ = false;
};

template <class R>
platform::Status ProcessPlugin::callLocked(lock& lk, const std::shared_ptr<proc>& p, const platform::Context& ctx,
                                           std::string_view method, std::string params, R& result) {
  auto raw = callLocked(lk, p, ctx, method, std::move(params));
  if (!raw) return std::unexpected(raw.error());
  if (auto st = Decode(*raw, result); !st) return platform::Fail(platform::Error::Wrap("Antwort des Plugins: ", st.error()));
  return {};
}

}  // namespace plugins::process
