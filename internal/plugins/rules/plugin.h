#pragma once
// The runtime object of a rules plugin: runs the manifest's step lists for
// each link, with one cookie session per account that lives 30 minutes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/hosters/plugin.h"
#include "internal/platform/clock.h"
#include "internal/platform/net/cookiejar.h"
#include "internal/platform/text/regex.h"
#include "internal/plugins/manifest/manifest.h"
#include "internal/plugins/rules/run.h"

namespace plugins::rules {

// One account's cookie session. The login state lets a call that finds the
// session while its login still runs wait for the outcome.
struct sessionJar {
  enum class State { LoggingIn, Ready, Failed };

  std::shared_ptr<platform::http::CookieJar> jar;
  platform::MonoTime when;  // creation; never renewed

  std::mutex m;  // guards state; never taken while the plugin's mu is held
  std::condition_variable_any changed;
  State state = State::Ready;
};

class RulesPlugin final : public hosters::Plugin {
 public:
  // Use NewRulesPlugin.
  RulesPlugin(std::shared_ptr<const manifest::Manifest> m, LogFunc log);

  // A link is the plugin's when the manifest's urlPattern matches the link
  // as written out again; without a pattern, when its host (a leading
  // "www." dropped, lower case) is one of the domains or below one.
  [[nodiscard]] bool Match(const platform::URL& link) const override;
  [[nodiscard]] std::string Name() const override;
  // Runs the login list for a new account session, then the resolve list.
  // Fails with the URL parser's error, "Anmeldung: %w" for a failed login
  // (ErrNeedBrowser included), the resolve list's error unchanged, or
  // "Plugin hat keinen Link geliefert". Safe to call from several threads.
  [[nodiscard]] platform::Result<std::vector<hosters::Link>> Resolve(const platform::Context& ctx,
                                                                     const hosters::Client& client,
                                                                     std::string_view link) override;

  // Hooks for tests; set before the first Resolve and left alone afterwards.
  SleepFunc sleepf;                        // waits of wait steps; sleepCtx
  std::shared_ptr<platform::Clock> clock;  // session ages and cookie expiry; SystemClock()
  std::shared_ptr<Observer> observer;      // told every list and step; none by default

  // Sessions live this long from their creation.
  static constexpr std::chrono::minutes kSessionLife{30};

 private:
  // The session for `key` and whether this call must log in; waits while
  // another call's login for the key runs. Fails only when ctx ends.
  [[nodiscard]] platform::Result<std::pair<std::shared_ptr<sessionJar>, bool>> session(const platform::Context& ctx,
                                                                                       const std::string& key,
                                                                                       bool login);
  void logf(std::string_view line) const;

  std::shared_ptr<const manifest::Manifest> M;
  LogFunc Log;
  std::optional<platform::Regex> urlRe;
  patternCache patterns;  // the manifest's step patterns, compiled once

  std::mutex mu;  // guards jars; held for a lookup, an insertion or a removal only
  std::unordered_map<std::string, std::shared_ptr<sessionJar>> jars;
};

// A plugin for a validated rules manifest; `log` may be empty.
[[nodiscard]] std::unique_ptr<RulesPlugin> NewRulesPlugin(std::shared_ptr<const manifest::Manifest> m, LogFunc log);

}  // namespace plugins::rules
