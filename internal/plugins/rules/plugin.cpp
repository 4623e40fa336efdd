/*
 * Decides whether a link belongs to a plugin and turns it into download links by running the
 * manifest's step lists. Resolve fills in the link and account variables, gets a cookie session
 * from session(), runs the login list when that session is new and needs it, then runs the resolve
 * list on the same run object. Calls for one account share a session through jars, guarded by mu,
 * while the login state has a lock of its own inside the session. The two locks are taken one
 * after the other, never nested.
 */
#include "internal/plugins/rules/plugin.h"

#include "internal/platform/text/text.h"
#include "internal/platform/net/url.h"

namespace plugins::rules {

namespace {

// Marks a session's login as failed unless it succeeded, on every way out.
class loginOutcome {
 public:
  explicit loginOutcome(std::shared_ptr<sessionJar> s) : s_(std::move(s)) {}
  ~loginOutcome() { finish(sessionJar::State::Failed); }
  void ready() { finish(sessionJar::State::Ready); }

 private:
  // Resetting s_ makes this a one-time step: after ready() the destructor's Failed does nothing.
  // The state changes under the lock the waiters check it with, so no wake-up is lost, and
  // notify_all is needed because several calls may wait for one login.
  void finish(sessionJar::State state) {
    if (!s_) return;
    {
      std::lock_guard lk(s_->m);
      s_->state = state;
    }
    s_->changed.notify_all();
    s_.reset();
  }
  std::shared_ptr<sessionJar> s_;
};

void addPatterns(patternCache& cache, const std::vector<manifest::Step>& list) {
  for (const auto& step : list) {
    for (const std::string* p : {&step.Match, &step.Fail, &step.Browser}) {
      if (!p->empty()) cache.add(*p);
    }
    if (step.Result && !step.Result->Each.empty()) cache.add(step.Result->Each);
  }
}

}  // namespace

RulesPlugin::RulesPlugin(std::shared_ptr<const manifest::Manifest> m, LogFunc log)
    : sleepf(sleepCtx), clock(platform::SystemClock()), M(std::move(m)), Log(std::move(log)) {
  // Reads M, since m has already been moved from.
  if (!M->URLPattern.empty()) urlRe.emplace(platform::Regex::Compile(M->URLPattern).value());
  if (M->Rules) {
    addPatterns(patterns, M->Rules->Login);
    addPatterns(patterns, M->Rules->Resolve);
  }
}

std::unique_ptr<RulesPlugin> NewRulesPlugin(std::shared_ptr<const manifest::Manifest> m, LogFunc log) {
  return std::make_unique<RulesPlugin>(std::move(m), std::move(log));
}

std::string RulesPlugin::Name() const { return M->Name; }

bool RulesPlugin::Match(const platform::URL& link) const {
  if (urlRe) return urlRe->MatchString(link.String());
  std::string host = platform::ToLower(link.Hostname());
  if (host.starts_with("www.")) host.erase(0, 4);
  // Only the host was normalised above; the domains are compared as stored. The character before
  // the suffix must be a dot: cdn.other.example (17 characters) ends in other.example (13) with a
  // dot at index 3, while xhost.example has an x in front of host.example.
  for (const auto& domain : M->Domains) {
    if (host == domain ||
        (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

void RulesPlugin::logf(std::string_view line) const {
  if (Log) Log(line);
}

platform::Result<std::pair<std::shared_ptr<sessionJar>, bool>> RulesPlugin::session(const platform::Context& ctx,
                                                                                    const std::string& key,
                                                                                    bool login) {
  for (;;) {
    std::shared_ptr<sessionJar> s;
    bool fresh = false;
    {
      std::lock_guard lk(mu);
      const auto t = clock->Now();
      if (!key.empty()) {
        // A session exactly 30 minutes old still counts. An empty key finds and stores nothing, so
        // a call without an account gets cookies of its own.
        if (auto it = jars.find(key); it != jars.end() && t - it->second->when <= kSessionLife) s = it->second;
      }
      if (!s) {
        s = std::make_shared<sessionJar>();
        s->jar = std::make_shared<platform::http::CookieJar>(clock);
        s->when = t;
        // Set before the session enters the table, so another call can't take it as usable before
        // the login has run.
        s->state = login ? sessionJar::State::LoggingIn : sessionJar::State::Ready;
        fresh = true;
        if (!key.empty()) jars.insert_or_assign(key, s);
      }
    }
    if (fresh) return std::pair{std::move(s), login};

    // Another call's session: usable once its login is over. When that
    // login failed its call has removed it, so look again (and log in).
    std::unique_lock lk(s->m);
    s->changed.wait(lk, ctx.StopToken(), [&] { return s->state != sessionJar::State::LoggingIn; });
    if (s->state == sessionJar::State::Ready) return std::pair{std::move(s), false};
    // Still LoggingIn after the wait means that ctx ended it. Failed leads back to the lookup
    // instead, where this call may become the one that logs in.
    if (auto err = ctx.Err(); s->state == sessionJar::State::LoggingIn && !err) return platform::Fail(err.error());
  }
}

platform::Result<std::vector<hosters::Link>> RulesPlugin::Resolve(const platform::Context& ctx,
                                                                  const hosters::Client& client,
                                                                  std::string_view link) {
  run r;
  if (auto st = setLinkVars(r.vars, link); !st) return platform::Fail(st.error());

  std::optional<hosters::Account> account;
  if (!M->Accounts.empty() && client.Accounts != nullptr) account = client.Accounts->Account(M->Service());
  std::string key;
  if (account) {
    r.vars.set("account", "1");
    r.vars.set("user", account->User);
    r.vars.set("pass", account->Pass);
    r.vars.set("apikey", account->APIKey);
    // The password is left out: a changed one keeps the running session, while another user or API
    // key starts a new one.
    key = account->User + "|" + account->APIKey;
  }
  static const std::vector<manifest::Step> none;
  const auto& login = M->Rules ? M->Rules->Login : none;
  const auto& resolve = M->Rules ? M->Rules->Resolve : none;

  auto sess = session(ctx, key, account.has_value() && !login.empty());
  if (!sess) return platform::Fail(platform::Error::Wrap("Anmeldung: ", sess.error()));
  auto [s, mustLogin] = std::move(*sess);

  r.M = M.get();
  r.logf = Log;
  r.sleepf = sleepf;
  r.patterns = &patterns;
  r.client = &client;
  if (client.HTTP) {
    r.webClient.transport = client.HTTP->Transport;
    r.webClient.timeout = client.HTTP->Timeout;
  }
  r.webClient.jar = s->jar;
  r.obs = observer.get();

  if (mustLogin) {
    loginOutcome outcome(s);
    r.log("Anmeldung als {}", account->User);
    if (r.obs) r.obs->ListStart("login", r);
    // On failure the table entry goes before outcome's destructor reports Failed. A woken call
    // looks the key up again at once and would otherwise find the same failed session.
    if (auto st = r.steps(ctx, login); !st) {
      {
        // Only this call's session: another call may have stored a newer one.
        std::lock_guard lk(mu);
        if (auto it = jars.find(key); it != jars.end() && it->second == s) jars.erase(it);
      }
      return platform::Fail(platform::Error::Wrap("Anmeldung: ", st.error()));
    }
    outcome.ready();
  }

  if (r.obs) r.obs->ListStart("resolve", r);
  auto links = r.steps(ctx, resolve);
  if (!links) return platform::Fail(links.error());
  // A list can end without an error and without a result, for example when an unmet condition
  // skips its result step.
  if (!*links) return platform::Fail("Plugin hat keinen Link geliefert");
  return std::move(**links);
}

}  // namespace plugins::rules
