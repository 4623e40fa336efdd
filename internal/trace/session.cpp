/*
 * Ties an optional trace to one run. Open creates it when the environment asks for one; without it
 * t_ stays empty and the other methods do nothing or hand back their input. Begin, Watch and
 * Client connect the trace to the manifest, plugin and HTTP transport, Outcome keeps the result,
 * and the destructor finishes the trace with it.
 */
#include "internal/trace/session.h"

#include "internal/hosters/errors.h"
#include "internal/platform/os/env.h"

namespace trace {

Session::~Session() {
  // Without a stored outcome Finish is not called.
  if (!t_ || !links_) return;
  trace::Outcome o{.ms = ms_};
  if (*links_) {
    // Points into the member links_, which is still alive while the destructor's body runs.
    o.links = &**links_;
  } else {
    o.error = &links_->error();
    o.status = links_->error().Is(hosters::ErrNeedBrowser) ? 3 : 1;
  }
  t_->Finish(o);
}

platform::Status Session::Open() {
  const auto dir = platform::LookupEnv(kTraceVariable);
  // An unset or empty variable is not an error: the run goes on untraced.
  if (!dir || dir->empty()) return {};
  auto t = Trace::Open(*dir);
  if (!t) return std::unexpected(t.error());
  t_ = std::move(*t);
  return {};
}

platform::Status Session::Begin(const plugins::manifest::Manifest& m, std::string_view link, const Account& account,
                                std::string_view version) {
  if (!t_) return {};
  return t_->Begin(m, link, account, version);
}

void Session::Watch(hosters::Plugin* plugin) {
  if (!t_) return;
  // The cast finds out the plugin's kind; a null pointer or another kind of plugin matches neither
  // line and is not observed.
  if (auto* rules = dynamic_cast<plugins::rules::RulesPlugin*>(plugin)) rules->observer = t_;
  if (auto* process = dynamic_cast<plugins::process::ProcessPlugin*>(plugin)) process->observer = t_;
}

hosters::Client Session::Client(hosters::Client c) {
  if (!t_) return c;
  // Works on a copy, so other holders of the same settings keep their unwrapped transport.
  auto settings = std::make_shared<hosters::HTTPSettings>(c.HTTP ? *c.HTTP : hosters::HTTPSettings{});
  settings->Transport = t_->Wrap(settings->Transport);
  c.HTTP = std::move(settings);
  return c;
}

void Session::Outcome(const platform::Result<std::vector<hosters::Link>>& links, int64_t ms) {
  if (!t_) return;
  links_ = links;
  ms_ = ms;
}

void Session::Interrupted(int signal) {
  if (t_) t_->Interrupted(signal);
}

}  // namespace trace
