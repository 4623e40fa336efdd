#include "internal/plugins/process/rpc_conn.h"

#include <utility>

#include "internal/platform/text/text.h"
#include "internal/plugins/process/plugin.h"

namespace plugins::process {

using platform::Context;
using platform::Error;
using platform::Result;
using platform::Status;

rpcConn::rpcConn(std::shared_ptr<platform::Process> p, Env env)
    : p_(std::move(p)), env_(std::move(env)), out_(p_), quick_(ProcessPlugin::kMaxQuickBytes) {
  std::tie(stopped_, fireStopped_) = platform::WithCancel(Context());
}

void rpcConn::Start() {
  lines_.emplace(p_->Stdout(), ProcessPlugin::kLineStart, ProcessPlugin::kMaxLine);
  auto self = shared_from_this();
  env_.tasks->Spawn([self] { self->readerTask(); });
  env_.tasks->Spawn([self] { self->readerTask(); });
}

void rpcConn::logf(std::string_view line) const {
  if (env_.log) env_.log(line);
}

Status rpcConn::writeMsg(const Context& ctx, uint64_t turn, std::string_view line) {
  if (env_.obs) env_.obs->Sent(line);
  return out_.Write(ctx, turn, line);
}

Result<rpcConn::Outgoing> rpcConn::Prepare(std::string id, std::string_view method, std::string params) {
  auto line = EncodeLine(rpcMsg{.ID = id, .Method = std::string(method), .Params = std::move(params)});
  if (!line) return std::unexpected(line.error());
  auto box = std::make_shared<platform::sync::Mailbox<rpcMsg>>();
  std::lock_guard lk(mu);
  if (closed_) return std::unexpected(*closed_);
  pending.emplace(id, box);
  // The place on the wire, fixed while the owner holds its lock; the write
  // itself may block on a full pipe and so comes later.
  const uint64_t turn = out_.Take();
  return Outgoing{.id = std::move(id), .line = std::move(*line), .turn = turn, .box = std::move(box)};
}

Result<std::string> rpcConn::Call(const Context& ctx, const Outgoing& out) {
  Status written;
  {
    // A close ends a write that waits for a plugin that no longer reads.
    auto [wctx, wcancel] = platform::WithCancel(ctx);
    std::stop_callback onStop(stopped_.StopToken(), wcancel);
    written = writeMsg(wctx, out.turn, out.line);
  }
  if (!written) {
    std::optional<Error> reason;
    {
      std::lock_guard lk(mu);
      pending.erase(out.id);
      reason = closed_;
    }
    if (reason) return std::unexpected(*reason);
    // The input is lost for good: gone with the child, or left with half a
    // line by the context. The next call then starts afresh instead of
    // failing the same way until the end is seen.
    env_.broken(*this);
    return std::unexpected(written.error());
  }
  auto got = out.box->Wait(ctx);
  if (!got) {
    std::lock_guard lk(mu);
    pending.erase(out.id);  // a late answer is then unknown and dropped
    return std::unexpected(got.error());
  }
  if (!*got) {
    std::lock_guard lk(mu);
    return std::unexpected(*closed_);  // only Close closes a mailbox
  }
  rpcMsg& m = **got;
  if (m.Error) return std::unexpected(m.Error->AsError());
  return std::move(m.Result);
}

void rpcConn::Close(Error reason) {
  std::unordered_map<std::string, std::shared_ptr<platform::sync::Mailbox<rpcMsg>>> waiting;
  {
    std::lock_guard lk(mu);
    if (closed_) return;
    closed_ = std::move(reason);
    waiting.swap(pending);
  }
  fireStopped_();
  for (auto& [id, box] : waiting) box->Close();
}

void rpcConn::Shutdown() {
  // After the lines already on their way.
  const uint64_t turn = out_.Take();
  env_.tasks->Spawn([self = shared_from_this(), turn] {
    (void)self->writeMsg(Context(), turn, "{\"method\":\"shutdown\"}\n");
    (void)self->p_->CloseStdin();
  });
}

bool rpcConn::Idle() const {
  std::lock_guard lk(mu);
  return pending.empty();
}

void rpcConn::readerTask() {
  std::unique_lock lk(rmu_);
  try {
    for (;;) {
      ++parked_;
      rcv_.wait(lk, [this] { return !reading_ || ended_; });
      --parked_;
      if (ended_) return;
      reading_ = true;
      lk.unlock();
      std::optional<request> mine = readLoop();
      lk.lock();
      if (!mine) {
        ended_ = true;
        lk.unlock();
        rcv_.notify_all();
        return;
      }
      // The partner reads on while this thread serves.
      reading_ = false;
      lk.unlock();
      rcv_.notify_one();
      auto job = [&] { serve(std::move(mine->m), std::move(mine->hold)); };
      env_.tasks->Guarded(job);
      mine.reset();  // the worker's place back
      lk.lock();
    }
  } catch (...) {
    // Out of memory or threads while reading: the partner must not wait for
    // a turn that never comes.
    if (!lk.owns_lock()) lk.lock();
    ended_ = true;
    lk.unlock();
    rcv_.notify_all();
    throw;
  }
}

std::optional<rpcConn::request> rpcConn::readLoop() {
  const Context forever;
  for (;;) {
    auto item = lines_->Next(forever);
    if (!item || item->kind == platform::LineKind::End) break;
    if (env_.obs && item->kind != platform::LineKind::TooLong) env_.obs->Received(item->text);
    if (item->kind == platform::LineKind::TooLong) {
      // The line is lost and a call may be waiting for it: end the process
      // so that such calls fail now instead of at their time limits. The
      // rest of the stream is still read, so the child never blocks on it.
      logf("Nachricht länger als 16 MiB, Plugin wird beendet");
      env_.broken(*this);
      continue;
    }
    auto msg = DecodeLine(item->text);
    if (!msg) {
      logf("ungültige Nachricht: " + platform::TruncateChars(item->text, 200));
      continue;
    }
    if (!msg->Method.empty()) {
      if (auto mine = dispatch(std::move(*msg), item->text.size())) return mine;
      continue;
    }
    std::shared_ptr<platform::sync::Mailbox<rpcMsg>> box;
    {
      std::lock_guard lk(mu);
      if (auto it = pending.find(msg->ID); it != pending.end()) {
        box = std::move(it->second);
        pending.erase(it);
      }
    }
    // The waiting caller wakes straight from here.
    if (box) box->Put(std::move(*msg));
  }
  // A plugin without its output can answer nothing more, whether or not it
  // has ended: its calls fail now instead of at their time limits.
  env_.broken(*this);
  outDone_.Fire();
  return std::nullopt;
}

std::optional<rpcConn::request> rpcConn::dispatch(rpcMsg m, size_t size) {
  // Log lines keep their order.
  if (m.Method == "log") {
    serve(std::move(m), {});
    return std::nullopt;
  }
  // Everything else is served apart from the reading, so that a slow
  // request never holds up the answers to the host's calls. What cannot
  // wait for a handler is refused at once, with an answer that the reader
  // does not write itself: a plugin that floods before it reads would
  // otherwise block the reader while the reader blocks the plugin.
  std::string id = m.ID;
  if (env_.budget->TryCharge(size, env_.requestBudget)) {
    budgetHold hold(*env_.budget, size);
    // With the partner ready to read on, this thread serves the request in
    // an idle worker's place: no hand-over on the way to its answer.
    bool partner;
    {
      std::lock_guard lk(rmu_);
      partner = parked_ > 0;
    }
    if (partner) {
      if (auto place = env_.pool->TryTakePlace()) return request{std::move(m), std::move(hold), std::move(place)};
    }
    if (env_.pool->TrySubmit([self = shared_from_this(), m = std::move(m), hold = std::move(hold)]() mutable {
          self->serve(std::move(m), std::move(hold));
        })) {
      return std::nullopt;
    }
  }
  if (!id.empty()) {
    answerSoon(
        rpcMsg{.ID = std::move(id), .Error = RPCError{std::string(kCodeTemporary), std::string(ProcessPlugin::kBusy)}});
  }
  return std::nullopt;
}

void rpcConn::serve(rpcMsg m, budgetHold hold) {
  const std::string line = env_.handle(*this, m);
  if (line.empty()) return;
  // The request is gone; its answer is what stays until written.
  hold.Reset(line.size());
  answer(line);
}

void rpcConn::answer(std::string_view line) {
  auto [ctx, cancel] = env_.clock->WithTimeout(stopped_, ProcessPlugin::kAnswerWriteLimit);
  auto st = writeMsg(ctx, out_.Take(), line);
  const bool ranOut = !st && ctx.Done() && !stopped_.Done();
  cancel();
  if (ranOut) {
    logf("Plugin liest seine Eingabe nicht, wird beendet");
    env_.broken(*this);
  }
}

void rpcConn::answerSoon(const rpcMsg& m) {
  auto line = EncodeLine(m);
  if (!line) return;
  if (quick_.Push(stopped_, std::move(*line))) {
    env_.tasks->Spawn([self = shared_from_this()] {
      while (auto l = self->quick_.Next()) self->answer(*l);
    });
  }
}

}  // namespace plugins::process
