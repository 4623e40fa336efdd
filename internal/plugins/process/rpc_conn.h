#pragma once
// One plugin process's end of the message exchange: its input as ordered
// lines, the host's calls waiting for their answers, the reading of its
// output and the hand-over of the plugin's requests to a handler.
//
// Threads: every public operation from any thread. Two reader tasks take
// turns at the output: the one that meets a request serves it in a worker's
// place while the other reads on. mu is the innermost lock of the host: no
// callback, write or wait runs under it, and no owner's lock is taken here.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/platform/clock.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/os/linereader.h"
#include "internal/platform/os/process.h"
#include "internal/platform/sync/event.h"
#include "internal/platform/sync/mailbox.h"
#include "internal/platform/sync/task_group.h"
#include "internal/platform/sync/worker_pool.h"
#include "internal/plugins/process/answer_queue.h"
#include "internal/plugins/process/budget.h"
#include "internal/plugins/process/line_output.h"
#include "internal/plugins/process/observer.h"
#include "internal/plugins/process/protocol.h"

namespace plugins::process {

class rpcConn : public std::enable_shared_from_this<rpcConn> {
 public:
  // What the connection uses of its owner's; the owner outlives every task.
  struct Env {
    std::shared_ptr<platform::Clock> clock;
    platform::sync::TaskGroup* tasks = nullptr;
    platform::sync::WorkerPool* pool = nullptr;  // serves the plugin's requests
    byteBudget* budget = nullptr;                // of requests and their answers
    size_t requestBudget = 0;
    std::function<void(std::string_view line)> log;  // may be empty
    std::shared_ptr<Observer> obs;                   // may be null
    // Serves one request or notification of the plugin; returns the answer
    // line, "" for none. Runs on a reader (log) or in a worker's place.
    std::function<std::string(rpcConn& c, rpcMsg& m)> handle;
    // The connection can serve no more (its output ended, a line was lost,
    // the plugin stopped reading or a line could not be written): the owner
    // stops it. Called without mu.
    std::function<void(rpcConn& c)> broken;
  };

  rpcConn(std::shared_ptr<platform::Process> p, Env env);
  rpcConn(const rpcConn&) = delete;
  rpcConn& operator=(const rpcConn&) = delete;

  // Starts the reader tasks; throws std::system_error as TaskGroup::Spawn.
  void Start();

  // A call fixed in place: its pending entry and its turn on the wire.
  struct Outgoing {
    std::string id;
    std::string line;
    uint64_t turn = 0;
    std::shared_ptr<platform::sync::Mailbox<rpcMsg>> box;
  };
  // The part of a call made while the owner holds its lock, so that calls
  // reach the plugin in the order of their ids. Fails with Close's reason
  // once closed, or with the encoder's error.
  [[nodiscard]] platform::Result<Outgoing> Prepare(std::string id, std::string_view method, std::string params);
  // Writes a prepared call and waits for its answer. The raw result, Close's
  // reason, the context's error, the write's error (the connection is then
  // broken), or the plugin's RPCError with its code.
  [[nodiscard]] platform::Result<std::string> Call(const platform::Context& ctx, const Outgoing& out);

  // Fails the waiting calls and every later one with `reason`, and ends the
  // requests in progress (Stopped). Harmless to call again.
  void Close(platform::Error reason);
  // Writes the shutdown notification after the lines already on their way,
  // then closes the input, on a task: never waits for a full pipe.
  void Shutdown();

  // No call waits for an answer.
  [[nodiscard]] bool Idle() const;
  // Ends when the connection is closed: the context of the plugin's requests.
  [[nodiscard]] const platform::Context& Stopped() const { return stopped_; }
  // Fired once the output has been read to its end.
  [[nodiscard]] const platform::sync::Event& OutputDone() const { return outDone_; }
  [[nodiscard]] const std::shared_ptr<Observer>& Obs() const { return env_.obs; }

 private:
  struct request {
    rpcMsg m;
    budgetHold hold;
    std::optional<platform::sync::WorkerPool::Place> place;
  };

  void logf(std::string_view line) const;
  [[nodiscard]] platform::Status writeMsg(const platform::Context& ctx, uint64_t turn, std::string_view line);
  // One of the two reader tasks.
  void readerTask();
  // Reads lines until the output ends (nullopt) or a request is to be
  // served by this thread while the partner reads on.
  [[nodiscard]] std::optional<request> readLoop();
  // Hands a request or notification, `size` bytes on the wire, to a handler
  // without waiting, or returns it for this thread; refuses it when too
  // much waits.
  [[nodiscard]] std::optional<request> dispatch(rpcMsg m, size_t size);
  // Serves one request through the owner's handler and writes its answer;
  // `hold` is its charge on the budget, moved to its answer.
  void serve(rpcMsg m, budgetHold hold);
  // Writes an answer line within kAnswerWriteLimit; breaks the connection
  // when it runs out.
  void answer(std::string_view line);
  // Queues an answer that needs no work for the answer writer, starting the
  // writer when none runs; waits only while kMaxQuickBytes are queued.
  void answerSoon(const rpcMsg& m);

  const std::shared_ptr<platform::Process> p_;
  const Env env_;
  lineOutput out_;             // p_'s standard input
  answerQueue quick_;          // answers that need no work, refusals among them
  platform::Context stopped_;  // Close was called: requests give up
  platform::CancelFunc fireStopped_;
  platform::sync::Event outDone_;

  mutable std::mutex mu;  // guards pending, closed_
  // Calls waiting for their answers, by id text.
  std::unordered_map<std::string, std::shared_ptr<platform::sync::Mailbox<rpcMsg>>> pending;
  std::optional<platform::Error> closed_;  // Close's reason; pending is empty from then on

  // The readers' turns: only the reader that holds them uses lines_.
  std::mutex rmu_;  // guards reading_, parked_, ended_
  std::condition_variable rcv_;
  bool reading_ = false;  // a reader is at the output
  int parked_ = 0;        // readers waiting for their turn
  bool ended_ = false;    // the output has ended: readers leave
  std::optional<platform::LineReader> lines_;
};

}  // namespace plugins::process
