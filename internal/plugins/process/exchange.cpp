// The exchange of message lines with one plugin process.

#include "internal/platform/os/linereader.h"
#include "internal/platform/text/text.h"
#include "internal/plugins/process/host_internal.h"

namespace plugins::process {

using platform::Context;
using platform::Fail;
using platform::Result;
using platform::Status;

void ProcessPlugin::logf(std::string_view line) const {
  if (Log) Log(line);
}

Status ProcessPlugin::writeMsg(const std::shared_ptr<proc>& p, const Context& ctx, uint64_t turn,
                               std::string_view line) {
  if (!p) return Fail("Plugin läuft nicht");
  if (p->obs) p->obs->Sent(line);
  return p->out.Write(ctx, turn, line);
}

void ProcessPlugin::readLoop(const std::shared_ptr<proc>& p) {
  platform::LineReader lines(p->p->Stdout(), kLineStart, kMaxLine);
  const Context forever;
  for (;;) {
    auto item = lines.Next(forever);
    if (!item || item->kind == platform::LineKind::End) break;
    if (p->obs && item->kind != platform::LineKind::TooLong) p->obs->Received(item->text);
    if (item->kind == platform::LineKind::TooLong) {
      // The line is lost and a call may be waiting for it: end the process
      // so that such calls fail now instead of at their time limits. The
      // rest of the stream is still read, so the child never blocks on it.
      logf("Nachricht länger als 16 MiB, Plugin wird beendet");
      std::lock_guard lk(mu);
      stopOwnLocked(p);
      continue;
    }
    auto msg = DecodeLine(item->text);
    if (!msg) {
      logf("ungültige Nachricht: " + platform::TruncateChars(item->text, 200));
      continue;
    }
    if (!msg->Method.empty()) {
      dispatch(p, std::move(*msg), item->text.size());
      continue;
    }
    std::shared_ptr<mailbox> box;
    {
      std::lock_guard lk(mu);
      if (auto it = p->pending.find(msg->ID); it != p->pending.end()) {
        box = std::move(it->second);
        p->pending.erase(it);
      }
    }
    if (box) box->Put(std::move(*msg));
  }
  // A plugin without its output can answer nothing more, whether or not it
  // has ended: its calls fail now instead of at their time limits.
  {
    std::lock_guard lk(mu);
    stopOwnLocked(p);
  }
  p->fireOutDone();
}

Result<std::string> ProcessPlugin::callLocked(lock& lk, const std::shared_ptr<proc>& p, const Context& ctx,
                                              std::string_view method, std::string params) {
  // The process may have ended while the lock was free (after hello, say).
  if (cmd != p || p->dropped) return Fail("Plugin wurde beendet");
  std::string id = std::to_string(++nextID);
  auto box = std::make_shared<mailbox>();
  p->pending.emplace(id, box);
  last = clock->Now();
  auto line = EncodeLine(rpcMsg{.ID = id, .Method = std::string(method), .Params = std::move(params)});
  if (!line) {
    p->pending.erase(id);
    return std::unexpected(line.error());
  }
  // The place on the wire is fixed under mu; the write itself may block on a
  // full pipe and so happens without it.
  const uint64_t turn = p->out.Take();
  lk.unlock();
  platform::Status written;
  {
    // A stop ends a write that waits for a plugin that no longer reads.
    auto [wctx, wcancel] = platform::WithCancel(ctx);
    std::stop_callback onStop(p->stopped.StopToken(), wcancel);
    written = writeMsg(p, wctx, turn, *line);
  }
  if (!written) {
    lk.lock();
    if (!p->dropped) p->pending.erase(id);
    if (p->stopped.Done()) return Fail("Plugin wurde beendet");
    // The input is lost for good: gone with the child, or left with half a
    // line by the context. The next call then starts afresh instead of
    // failing the same way until the end is seen.
    stopOwnLocked(p);
    return std::unexpected(written.error());
  }
  auto got = box->Wait(ctx);
  lk.lock();
  if (!got) {
    if (!p->dropped) p->pending.erase(id);  // a late answer is then unknown and dropped
    return std::unexpected(got.error());
  }
  if (!*got) return Fail("Plugin wurde beendet");
  const rpcMsg& m = **got;
  if (m.Error) return std::unexpected(m.Error->AsError());
  return m.Result;
}

void ProcessPlugin::dispatch(const std::shared_ptr<proc>& p, rpcMsg m, size_t size) {
  // Log lines keep their order.
  if (m.Method == "log") return handleRequest(p, std::move(m), {});
  // Everything else goes to a handler, so that a slow request never holds up
  // the reading of answers to the host's calls. What cannot wait for one is
  // refused at once, with an answer that the reader does not write itself:
  // a plugin that floods before it reads would otherwise block the reader
  // while the reader blocks the plugin.
  std::string id = m.ID;
  if (budget->TryCharge(size, RequestBudget)) {
    budgetHold hold(*budget, size);
    if (pool->TrySubmit([this, p, m = std::move(m), hold = std::move(hold)]() mutable {
          handleRequest(p, std::move(m), std::move(hold));
        })) {
      return;
    }
  }
  if (!id.empty()) {
    answerSoon(p, rpcMsg{.ID = std::move(id), .Error = RPCError{std::string(kCodeTemporary), std::string(kBusy)}});
  }
}

void ProcessPlugin::handleRequest(const std::shared_ptr<proc>& p, rpcMsg m, budgetHold hold) {
  if (m.Method == "log") {
    LogParams lp;
    (void)Decode(m.Params, lp);
    logf(lp.Message);
    return;
  }
  rpcMsg reply{.ID = m.ID};
  std::string line;
  if (m.Method == "http") {
    HTTPParams hp;
    auto st = Decode(m.Params, hp);
    std::string().swap(m.Params);  // the body lives on in hp alone
    if (!st) {
      reply.Error = RPCError{std::string(kCodeOther), st.error().Text()};
    } else {
      // Not bound by the resolve that caused it, but by its process; the
      // client's own 60 seconds are the deadline.
      if (p->obs) p->obs->HTTPRequest(m.ID);
      auto res = doHTTP(p->stopped, hp);
      if (!res) {
        reply.Error = RPCError{std::string(kCodeTemporary), res.error().Text()};
      } else if (!m.ID.empty()) {
        auto l = EncodeHTTPAnswer(m.ID, std::move(*res));
        if (!l) return;
        line = std::move(*l);
      }
    }
  } else {
    reply.Error = RPCError{std::string(kCodeOther), "unbekannte Methode " + m.Method};
  }
  if (m.ID.empty()) return;
  if (line.empty()) {
    auto l = EncodeLine(reply);
    if (!l) return;
    line = std::move(*l);
  }
  // The request is gone; its answer is what stays until written.
  hold.Reset(line.size());
  answer(p, line);
}

void ProcessPlugin::answer(const std::shared_ptr<proc>& p, std::string_view line) {
  auto [ctx, cancel] = clock->WithTimeout(p->stopped, kAnswerWriteLimit);
  auto st = writeMsg(p, ctx, p->out.Take(), line);
  const bool ranOut = !st && ctx.Done() && !p->stopped.Done();
  cancel();
  if (ranOut) {
    logf("Plugin liest seine Eingabe nicht, wird beendet");
    std::lock_guard lk(mu);
    stopOwnLocked(p);
  }
}

void ProcessPlugin::answerSoon(const std::shared_ptr<proc>& p, const rpcMsg& m) {
  auto line = EncodeLine(m);
  if (!line) return;
  if (p->quick.Push(p->stopped, std::move(*line))) tasks->Spawn([this, p] { quickWriter(p); });
}

void ProcessPlugin::quickWriter(const std::shared_ptr<proc>& p) {
  while (auto line = p->quick.Next()) answer(p, *line);
}

}  // namespace plugins::process
