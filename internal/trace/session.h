#pragma once
// The trace as the test command uses it: switched on by KXPLUGIN_TRACE
// naming a folder, and nothing at all when that is unset or empty.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/hosters/client.h"
#include "internal/hosters/link.h"
#include "internal/platform/error.h"
#include "internal/plugins/manifest/manifest.h"
#include "internal/plugins/process/plugin.h"
#include "internal/plugins/rules/plugin.h"
#include "internal/trace/trace.h"

namespace trace {

inline constexpr const char* kTraceVariable = "KXPLUGIN_TRACE";

class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Writes result.json and report.html when an outcome was given.
  ~Session();

  // Takes the folder that KXPLUGIN_TRACE names (see Trace::Open); does
  // nothing when the variable is unset or empty.
  [[nodiscard]] platform::Status Open();
  [[nodiscard]] bool On() const { return t_ != nullptr; }

  // The following do nothing unless the trace is on.
  // Starts the files for the run of `m` on `link`.
  [[nodiscard]] platform::Status Begin(const plugins::manifest::Manifest& m, std::string_view link,
                                       const Account& account, std::string_view version);
  // Makes a rules or process plugin report its steps or messages.
  void Watch(hosters::Plugin* plugin);
  // `c` with a transport that records every hop.
  [[nodiscard]] hosters::Client Client(hosters::Client c);
  // What Resolve gave and how long it took.
  void Outcome(const platform::Result<std::vector<hosters::Link>>& links, int64_t ms);
  // Writes the files of a run cut short by `signal` at once.
  void Interrupted(int signal);

 private:
  std::shared_ptr<Trace> t_;
  std::optional<platform::Result<std::vector<hosters::Link>>> links_;
  int64_t ms_ = 0;
};

}  // namespace trace
