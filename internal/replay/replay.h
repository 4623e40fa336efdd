#pragma once
// Offline runs from a recorded trace: KXPLUGIN_REPLAY names a trace folder
// or a .har file, every HTTP answer of the run comes from it, no connection
// is opened and waits do not sleep. A folder that holds result.json also
// gives the outcome the run must reproduce.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/hosters/client.h"
#include "internal/hosters/link.h"
#include "internal/hosters/plugin.h"
#include "internal/platform/error.h"
#include "internal/platform/net/http/http.h"
#include "internal/trace/redact.h"

namespace replay {

inline constexpr const char* kReplayVariable = "KXPLUGIN_REPLAY";

// One recorded hop, as the transport would have returned it.
struct Entry {
  std::string method;
  std::string url;
  std::string body;                  // the request's; "" when it had none
  std::optional<std::string> error;  // a hop without a response: the failure recorded
  platform::http::Response response;
};

// The entries of a HAR log in recorded order.
struct Recording {
  std::vector<Entry> entries;
  std::optional<nlohmann::json> result;  // result.json beside trace.har, when there is one
};

// Reads `path`: a folder (its trace.har and result.json) or a HAR file.
// Fails with "Aufzeichnung fehlt", "Aufzeichnung ist kein HAR-Dokument",
// "Aufzeichnung ist beschädigt" or "Aufzeichnung hat eine unbekannte
// HAR-Version", each followed by the path and what was wrong.
[[nodiscard]] platform::Result<Recording> Load(const std::string& path);

// A transport that answers each request with the first unused entry of the
// same method, URL and body, both sides read through `r` (so the markers of
// a recording meet the secrets of another account), and fails a request
// with no such entry with "nicht in der Aufzeichnung: <METHOD> <url>".
// Headers are not compared. Never opens a connection. Safe from any thread.
class Transport final : public platform::http::Transport {
 public:
  Transport(std::vector<Entry> entries, trace::Redactor r);
  [[nodiscard]] platform::Result<platform::http::Response> RoundTrip(const platform::Context& ctx,
                                                                     const platform::http::Request& req,
                                                                     size_t maxBody) override;

 private:
  const trace::Redactor red_;
  std::mutex m_;  // guards entries_ and used_
  std::vector<Entry> entries_;
  std::vector<bool> used_;
};

// The differences between the recorded result.json and a run's outcome
// (`status`, and `links` or `error`), one line each: the exit status, the
// number of links and every field of each, or the error's German text.
// Values are compared as the trace writes them, secrets read through `r`.
[[nodiscard]] std::vector<std::string> Compare(const nlohmann::json& recorded, int status,
                                               const std::vector<hosters::Link>* links, const platform::Error* error,
                                               const trace::Redactor& r);

// Replay as the test command uses it; nothing at all when KXPLUGIN_REPLAY
// is unset or empty.
class Session {
 public:
  // Loads what KXPLUGIN_REPLAY names; `secrets`: the account's.
  [[nodiscard]] platform::Status Open(const std::vector<std::string>& secrets);
  [[nodiscard]] bool On() const { return on_; }
  // The following do nothing unless replay is on.
  // `c` with the recording as its transport.
  [[nodiscard]] hosters::Client Client(hosters::Client c);
  // Makes a rules plugin's waits return at once.
  void Watch(hosters::Plugin* plugin) const;
  // Whether there is a recorded outcome to compare with.
  [[nodiscard]] bool Checks() const { return on_ && recorded_.has_value(); }
  // See Compare; empty when nothing was recorded.
  [[nodiscard]] std::vector<std::string> Differences(int status, const std::vector<hosters::Link>* links,
                                                     const platform::Error* error) const;

 private:
  bool on_ = false;
  trace::Redactor red_;
  std::shared_ptr<Transport> transport_;
  std::optional<nlohmann::json> recorded_;
};

}  // namespace replay
