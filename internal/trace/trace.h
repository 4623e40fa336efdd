#pragma once
// The trace of one test run: a folder with trace.har (every HTTP hop),
// steps.jsonl (rules plugins) or messages.jsonl (process plugins),
// result.json and report.html. Written as the run goes, with the account's
// secrets kept out of every file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/hosters/link.h"
#include "internal/platform/error.h"
#include "internal/platform/net/http/http.h"
#include "internal/plugins/manifest/manifest.h"
#include "internal/plugins/process/observer.h"
#include "internal/plugins/rules/observer.h"
#include "internal/trace/har.h"
#include "internal/trace/lint.h"
#include "internal/trace/redact.h"

namespace trace {

// The file that marks a folder as a trace's, so that a later run may reuse it.
inline constexpr std::string_view kMarkerFile = ".kxplugin-trace";

// The secrets and the account name of a run.
struct Account {
  std::string user, pass, apikey;
};

// How the run ended, as the tool reports it.
struct Outcome {
  int status = 0;  // 0, 1 or 3
  int64_t ms = 0;
  const std::vector<hosters::Link>* links = nullptr;  // on success
  const platform::Error* error = nullptr;             // otherwise
};

// A link as result.json holds it: every field, secrets replaced.
[[nodiscard]] ojson LinkJSON(const hosters::Link& l, const Redactor& r);

class Trace final : public plugins::rules::Observer,
                    public plugins::process::Observer,
                    public std::enable_shared_from_this<Trace> {
 public:
  // Takes the folder `dir` for a trace: creates it with its parents when
  // missing; an existing one must be a folder that is empty or holds an
  // earlier trace (whose files are then removed). Fails before writing
  // anything otherwise.
  [[nodiscard]] static platform::Result<std::shared_ptr<Trace>> Open(const std::string& dir);

  // Starts the files for a run of `m` on `link`. `version`: the tool's.
  [[nodiscard]] platform::Status Begin(const plugins::manifest::Manifest& m, std::string_view link,
                                       const Account& account, std::string_view version);
  // A transport that records every hop it carries over `inner`.
  [[nodiscard]] std::shared_ptr<platform::http::Transport> Wrap(std::shared_ptr<platform::http::Transport> inner);
  // Writes result.json and report.html; only the first of the two counts.
  void Finish(const Outcome& o);
  // The same for a run that `signal` cut short.
  void Interrupted(int signal);

  [[nodiscard]] const std::filesystem::path& Dir() const { return dir_; }

  // Rules.
  void ListStart(std::string_view list, const plugins::rules::run& r) override;
  void StepSkipped(size_t n, const plugins::manifest::Step& step, const plugins::rules::run& r) override;
  void StepStart(size_t n, const plugins::manifest::Step& step, const plugins::rules::run& r) override;
  // Process.
  void Started(const platform::Command& cmd) override;
  void Sent(std::string_view line) override;
  void Received(std::string_view line) override;
  void Stderr(std::string_view line) override;
  void HTTPRequest(std::string_view id) override;
  void Ended(std::string_view exit, bool stoppedByHost, bool killed) override;

  // The hop the transport carried: written to trace.har at once.
  void Record(Hop& h);

  explicit Trace(std::filesystem::path dir) : dir_(std::move(dir)) {}

 private:
  struct pendingStep {
    std::string list;
    size_t n = 0;
    const plugins::manifest::Step* step = nullptr;
    std::chrono::steady_clock::time_point t0{};
    ojson line;
    std::vector<std::pair<std::string, std::pair<size_t, size_t>>> before;  // name, (size, hash)
    std::vector<size_t> har;
    bool setsAll = true;  // false: only the variables that changed were set (a match that found nothing)
  };
  [[nodiscard]] double since() const;
  void closeStepLocked(const plugins::rules::run* r, const platform::Error* err,
                       const std::vector<hosters::Link>* links);
  void writeLineLocked(const ojson& v);
  [[nodiscard]] ojson cutValue(std::string_view v, size_t max) const;
  [[nodiscard]] ojson redactJSON(const nlohmann::json& v, int depth) const;
  void messageLocked(std::string_view dir, std::string_view line);
  void writeResult(const ojson& result);

  const std::filesystem::path dir_;
  HARFile har_;
  Redactor red_;
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();

  std::mutex mu_;  // guards everything below
  bool begun_ = false, finished_ = false;
  std::string type_;
  ojson head_;           // plugin, link, findings
  std::ofstream lines_;  // steps.jsonl or messages.jsonl
  std::optional<pendingStep> pending_;
  bool firstStep_ = true;
  std::string list_;  // the list running
  std::vector<std::pair<std::string, size_t>> listsSeen_;
  struct {
    size_t size = 0, hash = 0;
    std::optional<size_t> har;
  } lastBody_;
  std::optional<ojson> failedStep_;
  std::string resolveID_;
  std::optional<ojson> rpcError_;
  ojson index_ = ojson::array();  // the entries of trace.har in brief, for the report
};

}  // namespace trace
