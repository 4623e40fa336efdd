// The supervisor's side of the exchange: calls under its lock, and the
// plugin's requests served.

#include "internal/plugins/process/plugin.h"

namespace plugins::process {

using platform::Fail;
using platform::Result;

void ProcessPlugin::logf(std::string_view line) const {
  if (Log) Log(line);
}

Result<rpcConn::Outgoing> ProcessPlugin::callLocked(const std::shared_ptr<child>& c, std::string_view method,
                                                    std::string params) {
  // The process may have ended while the lock was free (after hello, say).
  if (cmd != c) return Fail("Plugin wurde beendet");
  last = clock->Now();
  return c->conn->Prepare(std::to_string(++nextID), method, std::move(params));
}

std::string ProcessPlugin::handleRequest(rpcConn& c, rpcMsg& m) {
  if (m.Method == "log") {
    LogParams lp;
    (void)Decode(m.Params, lp);
    logf(lp.Message);
    return {};
  }
  rpcMsg reply{.ID = m.ID};
  if (m.Method == "http") {
    HTTPParams hp;
    auto st = Decode(m.Params, hp);
    std::string().swap(m.Params);  // the body lives on in hp alone
    if (!st) {
      reply.Error = RPCError{std::string(kCodeOther), st.error().Text()};
    } else {
      // Not bound by the resolve that caused it, but by its process; the
      // client's own 60 seconds are the deadline.
      if (c.Obs()) c.Obs()->HTTPRequest(m.ID);
      auto res = doHTTP(c.Stopped(), hp);
      if (!res) {
        reply.Error = RPCError{std::string(kCodeTemporary), res.error().Text()};
      } else if (!m.ID.empty()) {
        auto l = EncodeHTTPAnswer(m.ID, std::move(*res));
        return l ? std::move(*l) : std::string();
      }
    }
  } else {
    reply.Error = RPCError{std::string(kCodeOther), "unbekannte Methode " + m.Method};
  }
  if (m.ID.empty()) return {};
  auto l = EncodeLine(reply);
  return l ? std::move(*l) : std::string();
}

}  // namespace plugins::process
