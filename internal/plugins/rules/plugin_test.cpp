/*
 * Tests the rules plugin through its public calls, with a fake transport in place of the network
 * and a fake clock for session ages. Fixture wires up a plugin, one account and a client, and
 * turns each result into a string that the tests compare. The concurrency tests build on it with
 * Concurrent, whose handler holds login requests at a Gate while CountingClock shows how far the
 * other calls have come. That lets a test fix the order of events between threads without
 * sleeping.
 */
#include "internal/plugins/rules/plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "internal/hosters/errors.h"
#include "internal/platform/clock_fake.h"
#include "internal/plugins/rules/rules_testing.h"

namespace plugins::rules {
namespace {

using testing::FakeTransport;
using testing::Page;

// Holds a single account and hands it out only for that account's own service name. It records
// each name it is asked for, so a test can tell "not asked" from "asked, but nothing there".
// SetPass changes the password between calls, as a user might.
class OneAccount : public hosters::AccountSource {
 public:
  explicit OneAccount(hosters::Account a) : a_(std::move(a)) {}
  std::optional<hosters::Account> Account(std::string_view service) const override {
    std::lock_guard lk(mu_);
    asked_.emplace_back(service);
    if (service != a_.Service) return std::nullopt;
    return a_;
  }
  void SetPass(std::string p) {
    std::lock_guard lk(mu_);
    a_.Pass = std::move(p);
  }
  std::vector<std::string> Asked() const {
    std::lock_guard lk(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;  // guards a_ and asked_
  hosters::Account a_;
  mutable std::vector<std::string> asked_;
};

// A plugin over a fake transport and a fake clock, with recorded log lines.
struct Fixture {
  // By default the manifest uses accounts but has an empty login list, so nothing logs in unless a
  // test passes one. The log callback keeps a pointer to this fixture, which therefore has to stay
  // where it was built, and it locks mu because calls on several threads may log.
  explicit Fixture(
      std::string_view resolve, std::string_view login = "[]", std::string_view extra = R"(,"accounts":"login")",
      FakeTransport::Handler h = [](const platform::Context&, const platform::http::Request&) { return Page("ok"); })
      : transport(std::make_shared<FakeTransport>(std::move(h))),
        accounts(hosters::Account{.Service = "host.example", .User = "bob", .Pass = "pw", .APIKey = "k"}) {
    plugin = NewRulesPlugin(testing::Manifest(resolve, login, extra), [this](std::string_view line) {
      std::lock_guard lk(mu);
      logs.emplace_back(line);
    });
    // Has to happen before the first Resolve: sessions and their cookie jars take the clock from
    // the plugin when they are created.
    plugin->clock = clock;
    client = hosters::NewClient(&accounts);
    // Works on a copy of the client's HTTP settings and swaps it in, so that only this fixture's
    // client uses the fake transport.
    auto http = std::make_shared<hosters::HTTPSettings>(*client.HTTP);
    http->Transport = transport;
    client.HTTP = http;
  }
  // The error text, or the links' URLs joined by " ".
  std::string Resolve(std::string_view link = "https://host.example/f/abc", platform::Context ctx = {}) {
    auto links = plugin->Resolve(ctx, client, link);
    if (!links) {
      // Links are returned through a local string; err is shared by all threads using the fixture
      // and keeps the latest failure, for tests that look beyond the text.
      std::lock_guard lk(mu);
      err = links.error();
      return links.error().Text();
    }
    std::string out;
    for (const auto& l : *links) out += (out.empty() ? "" : " ") + l.URL;
    return out;
  }
  // Counts logins begun, failed ones included, because the plugin writes this line before it runs
  // the login list.
  size_t Logins() {
    std::lock_guard lk(mu);
    return static_cast<size_t>(
        std::count_if(logs.begin(), logs.end(), [](const std::string& l) { return l.starts_with("Anmeldung als "); }));
  }

  std::shared_ptr<FakeTransport> transport;
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  OneAccount accounts;
  hosters::Client client;
  std::unique_ptr<RulesPlugin> plugin;
  std::mutex mu;  // guards logs and err
  std::vector<std::string> logs;
  std::optional<platform::Error> err;
};

constexpr const char* kLogin = R"([{"get":"https://host.example/login?u={user}"}])";

TEST(RulesPlugin, NameAndMatch) {
  Fixture f(R"([{"result":{"url":"{url}"}}])", "[]", R"(,"domains":["www.Host.example","other.example"])");
  EXPECT_EQ(f.plugin->Name(), "Testhoster");
  struct Case {
    std::string link;
    bool want;
  } cases[] = {
      {"https://host.example/f", true},
      {"http://www.HOST.example:8080/f", true},
      {"https://cdn.other.example/f", true},
      {"https://xhost.example/f", false},
      {"https://host.example.evil/f", false},
      {"ftp://other.example/", true},
      {"/relative", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f.plugin->Match(platform::ParseURL(c.link).value()), c.want) << c.link;

  // With a pattern the pattern alone decides.
  Fixture g(R"([{"result":{"url":"{url}"}}])", "[]", R"(,"urlPattern":"^https://host\\.example/f/\\w+$")");
  EXPECT_TRUE(g.plugin->Match(platform::ParseURL("https://host.example/f/abc").value()));
  EXPECT_FALSE(g.plugin->Match(platform::ParseURL("https://host.example/d/abc").value()));
  EXPECT_FALSE(g.plugin->Match(platform::ParseURL("https://sub.host.example/f/abc").value()));
}

TEST(RulesPlugin, LinkVariablesAndErrors) {
  Fixture f(R"([{"result":{"url":"https://dl.example/{seg0}/{seg1}?h={host}&o={origin}&q={query}"}}])");
  // The port stays in {host} and {origin}, while {query} comes without its question mark. The next
  // link has no query, so {query} becomes empty.
  EXPECT_EQ(f.Resolve("https://host.example:81/f/abc?x=1"),
            "https://dl.example/f/abc?h=host.example:81&o=https://host.example:81&q=x=1");
  // Resolve does not look at urlPattern or domains.
  EXPECT_EQ(f.Resolve("http://elsewhere.example/a/b"),
            "https://dl.example/a/b?h=elsewhere.example&o=http://elsewhere.example&q=");
  // "%zz" is no valid escape, so the call ends while the link variables are being set and the
  // parser's text comes through unchanged.
  EXPECT_EQ(f.Resolve("http://h.example/%zz"), platform::ParseURL("http://h.example/%zz").error().Text());

  Fixture g(R"([{"get":"{origin}/x"},{"result":{"url":"/y"}}])", "[]", "");
  // A bare word has neither scheme nor host, which leaves "://" as {origin}. The request step then
  // refuses ":///x", as its scheme is not http or https.
  EXPECT_EQ(g.Resolve("bareword"), "Schritt 1: ungültige Adresse \":///x\"");

  Fixture h(R"([{"if":"var:never","result":{"url":"https://a.example/"}}])", "[]", "");
  // The variable is never set, so the only step is skipped and the list ends with no result.
  EXPECT_EQ(h.Resolve(), "Plugin hat keinen Link geliefert");
}

TEST(RulesPlugin, Accounts) {
  // Without "accounts" in the manifest the source is never asked.
  {
    // With no account the first step's condition is not met, so its fail doesn't fire, and {user}
    // expands to nothing. The login list stays unused even though the manifest has one.
    Fixture f(R"([{"if":"account","fail":""},{"result":{"url":"https://a.example/{user}"}}])", kLogin, "");
    EXPECT_EQ(f.Resolve(), "https://a.example/");
    EXPECT_EQ(f.Logins(), 0u);
    EXPECT_TRUE(f.accounts.Asked().empty());
    EXPECT_TRUE(f.transport->Requests().empty());
  }
  // The source asked for the first domain, and has nothing for it.
  {
    // The source has an account for host.example, but only the first domain, other.example, serves
    // as the service name. The call goes on without an account and {account} stays empty.
    Fixture f(R"([{"result":{"url":"https://a.example/{account}"}}])", kLogin,
              R"(,"accounts":"login","domains":["other.example","host.example"])");
    EXPECT_EQ(f.Resolve(), "https://a.example/");
    EXPECT_EQ(f.accounts.Asked(), std::vector<std::string>{"other.example"});
    EXPECT_EQ(f.Logins(), 0u);
  }
  // With an account: variables set, the login list run once per session.
  {
    Fixture f(R"([{"result":{"url":"https://a.example/{account}/{user}/{pass}/{apikey}"}}])", kLogin);
    EXPECT_EQ(f.Resolve(), "https://a.example/1/bob/pw/k");
    EXPECT_EQ(f.logs.at(0), "Anmeldung als bob");
    EXPECT_EQ(f.transport->Requests().at(0).url, "https://host.example/login?u=bob");
    // At exactly 30 minutes the session is still good, so the new password shows up in the link
    // without a second login. One more minute makes it 31 and the next call logs in again. Using
    // the session in between did not extend its life.
    f.clock->Advance(std::chrono::minutes(30));
    f.accounts.SetPass("changed");  // not part of the session key
    EXPECT_EQ(f.Resolve(), "https://a.example/1/bob/changed/k");
    EXPECT_EQ(f.Logins(), 1u);
    f.clock->Advance(std::chrono::minutes(1));
    EXPECT_EQ(f.Resolve(), "https://a.example/1/bob/changed/k");
    EXPECT_EQ(f.Logins(), 2u);
  }
  // An account and an empty login list: nothing to log in, the session is kept.
  {
    Fixture f(R"([{"result":{"url":"https://a.example/{account}"}}])");
    EXPECT_EQ(f.Resolve(), "https://a.example/1");
    EXPECT_EQ(f.Logins(), 0u);
  }
}

TEST(RulesPlugin, FailedLogin) {
  int calls = 0;
  Fixture f(R"([{"result":{"url":"https://a.example/"}}])",
            R"([{"get":"https://host.example/login"},{"match":"willkommen"}])", R"(,"accounts":"login")",
            [&](const platform::Context&, const platform::http::Request&) {
              // Only the first login page lacks the expected word. The resolve list sends no
              // requests, so calls counts login requests alone.
              return Page(++calls == 1 ? "falsch" : "willkommen");
            });
  EXPECT_EQ(f.Resolve(), "Anmeldung: Schritt 2: Muster nicht gefunden");
  // The failed session has left the table, so this call starts a new one instead of meeting the
  // old failure. The call after it reuses that session and the count stays at 2.
  EXPECT_EQ(f.Resolve(), "https://a.example/");  // logs in again
  EXPECT_EQ(f.Logins(), 2u);
  EXPECT_EQ(f.Resolve(), "https://a.example/");
  EXPECT_EQ(f.Logins(), 2u);
}

TEST(RulesPlugin, BrowserNeeded) {
  // From the resolve list the sentinel itself, from the login list wrapped.
  Fixture f(R"([{"get":"https://host.example/"},{"browser":"ok"},{"result":{"url":"https://a.example/"}}])");
  // This fixture's login list is empty, so the error comes from the resolve list and arrives as
  // the sentinel itself.
  f.Resolve();
  ASSERT_TRUE(f.err);
  EXPECT_TRUE(f.err->Is(hosters::ErrNeedBrowser));
  Fixture g(R"([{"result":{"url":"https://a.example/"}}])", R"([{"get":"https://host.example/"},{"browser":"ok"}])");
  EXPECT_EQ(g.Resolve(), "Anmeldung: " + hosters::ErrNeedBrowser.Text());
  // Wrapping puts a new error around the sentinel. Is() on the outer one does not match, so a
  // caller has to look at Cause() to learn that a browser is needed.
  EXPECT_FALSE(g.err->Is(hosters::ErrNeedBrowser));
  ASSERT_NE(g.err->Cause(), nullptr);
  EXPECT_TRUE(g.err->Cause()->Is(hosters::ErrNeedBrowser));
}

TEST(RulesPlugin, WaitsGoThroughTheHook) {
  Fixture f(R"([{"wait":"3"},{"result":{"url":"https://a.example/"}}])");
  std::vector<std::chrono::nanoseconds> waits;
  f.plugin->sleepf = [&](const platform::Context&, std::chrono::nanoseconds d) -> platform::Status {
    waits.push_back(d);
    return {};
  };
  // The hook returns at once, so the test takes no three seconds. The wait's log line is the only
  // one, because an empty login list also means no login line.
  EXPECT_EQ(f.Resolve(), "https://a.example/");
  EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(3)});
  EXPECT_EQ(f.logs, std::vector<std::string>{"warte 3 s"});
}

// Holds each login request (numbered from 1 in order of arrival) until the
// test releases that number.
struct Gate {
  // Announces login n, then blocks until that number is released. The maximum is kept because a
  // higher number may arrive first, and arrived must not fall back. Both kinds of waiters share
  // cv, so every change has to wake all of them.
  void Arrive(int n) {
    std::unique_lock lk(mu);
    arrived = std::max(arrived, n);
    cv.notify_all();
    cv.wait(lk, [&] { return released.contains(n); });
  }
  void AwaitArrivals(int n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return arrived >= n; });
  }
  // The number stays in the set, so a release that comes before the arrival is not lost: Arrive
  // finds it and passes straight through.
  void Release(int n) {
    std::lock_guard lk(mu);
    released.insert(n);
    cv.notify_all();
  }
  std::mutex mu;  // guards arrived and released
  std::condition_variable cv;
  int arrived = 0;
  std::set<int> released;
};

// Counts the times the session table is looked up: a call that has looked
// its session up next waits for a login in progress.
class CountingClock : public platform::Clock {
 public:
  explicit CountingClock(std::shared_ptr<platform::FakeClock> c) : c_(std::move(c)) {}
  // The plugin's session lookup calls this with its mu held. Once that read is counted, no other
  // call can change the session table until the lookup is done, which makes AwaitReads a
  // dependable sign that a call is past the point where it could miss a session.
  platform::MonoTime Now() const override {
    {
      std::lock_guard lk(mu_);
      ++reads_;
    }
    cv_.notify_all();
    return c_->Now();
  }
  platform::WallTime WallNow() const override { return c_->WallNow(); }
  platform::Status WaitUntil(const platform::Context& ctx, platform::MonoTime t) override {
    return c_->WaitUntil(ctx, t);
  }
  std::unique_ptr<platform::Timer> AfterFunc(platform::Duration d, std::function<void()> fn) override {
    return c_->AfterFunc(d, std::move(fn));
  }
  std::unique_ptr<platform::Ticker> NewTicker(platform::Duration p) override { return c_->NewTicker(p); }
  std::pair<platform::Context, platform::CancelFunc> WithTimeout(const platform::Context& parent,
                                                                 platform::Duration t) override {
    return c_->WithTimeout(parent, t);
  }
  void AwaitReads(int n) const {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return reads_ >= n; });
  }

 private:
  std::shared_ptr<platform::FakeClock> c_;
  mutable std::mutex mu_;  // guards reads_
  mutable std::condition_variable cv_;
  mutable int reads_ = 0;
};

// The login of one call is held at the gate; what do other calls do meanwhile?
struct Concurrent {
  // The handler uses gate and mu, which are declared after f and so don't exist yet while f is
  // being built. That works because the handler first runs when a test calls Resolve. Login number
  // n answers "ok" or "no" as loginOK decides, and the login list's pattern accepts only "ok".
  explicit Concurrent(std::function<bool(int)> loginOK)
      : f(R"([{"get":"https://host.example/file"},{"result":{"url":"https://a.example/"}}])",
          R"([{"get":"https://host.example/login"},{"match":"^ok$"}])", R"(,"accounts":"login")",
          [this, loginOK](const platform::Context&, const platform::http::Request& req) {
            if (req.url.ends_with("/login")) {
              int n;
              {
                std::lock_guard lk(mu);
                n = ++logins;
              }
              // mu is not held at the gate. A second login needs it to draw its number and could
              // never arrive while the first one waited with the lock.
              gate.Arrive(n);
              const bool ok = loginOK(n);
              std::lock_guard lk(mu);
              if (ok) loggedIn = true;
              return Page(ok ? "ok" : "no");
            }
            std::lock_guard lk(mu);
            // A file request before any successful login means that a call used a session too
            // early; the tests check this flag at the end.
            if (!loggedIn) resolvedWithoutLogin = true;
            return Page("file");
          }) {
    counting = std::make_shared<CountingClock>(f.clock);
    f.plugin->clock = counting;
  }
  Fixture f;
  std::shared_ptr<CountingClock> counting;
  Gate gate;
  std::mutex mu;  // guards the three below
  int logins = 0;
  bool loggedIn = false;
  bool resolvedWithoutLogin = false;
};

TEST(RulesPlugin, CallDuringLoginWaitsForIt) {
  Concurrent c([](int) { return true; });
  std::string a, b;
  std::thread ta([&] { a = c.f.Resolve(); });
  // From here on a's session is in the table and marked as logging in, since both happen before
  // the login request is sent.
  c.gate.AwaitArrivals(1);
  std::thread tb([&] { b = c.f.Resolve(); });
  c.counting->AwaitReads(2);  // b has found the session in its login
  c.gate.Release(1);
  ta.join();
  tb.join();
  EXPECT_EQ(a, "https://a.example/");
  EXPECT_EQ(b, "https://a.example/");
  EXPECT_EQ(c.logins, 1);
  EXPECT_FALSE(c.resolvedWithoutLogin);
}

TEST(RulesPlugin, CallDuringFailedLoginLogsInItself) {
  Concurrent c([](int n) { return n > 1; });
  std::string a, b;
  std::thread ta([&] { a = c.f.Resolve(); });
  c.gate.AwaitArrivals(1);
  std::thread tb([&] { b = c.f.Resolve(); });
  // b's lookup is counted under the plugin's mu, which a needs to remove its session. b therefore
  // finds a's session and waits for it, rather than starting fresh after the removal.
  c.counting->AwaitReads(2);
  c.gate.Release(1);  // a's login fails
  // The second arrival can only be b: woken by the failure, it looked the account up again, found
  // nothing and began its own login.
  c.gate.AwaitArrivals(2);
  c.gate.Release(2);  // b's own login succeeds
  ta.join();
  tb.join();
  EXPECT_EQ(a, "Anmeldung: Schritt 2: Muster nicht gefunden");
  EXPECT_EQ(b, "https://a.example/");
  EXPECT_EQ(c.logins, 2);
  EXPECT_FALSE(c.resolvedWithoutLogin);
  EXPECT_EQ(c.f.Resolve(), "https://a.example/");  // b's session stays
  EXPECT_EQ(c.logins, 2);
}

TEST(RulesPlugin, WaitForLoginEndsWithOwnContext) {
  Concurrent c([](int) { return true; });
  std::string a, b;
  std::thread ta([&] { a = c.f.Resolve(); });
  c.gate.AwaitArrivals(1);
  auto [ctx, cancel] = platform::WithCancel({});
  std::thread tb([&, ctx = ctx] { b = c.f.Resolve("https://host.example/f/abc", ctx); });
  c.counting->AwaitReads(2);
  // Login 1 is still held at the gate, so nothing but the cancelled context can end b's wait. b is
  // joined before the release to prove that, and a then finishes as if b had never been there.
  cancel();
  tb.join();
  EXPECT_EQ(b, "Anmeldung: context canceled");
  c.gate.Release(1);
  ta.join();
  EXPECT_EQ(a, "https://a.example/");
}

TEST(RulesPlugin, FailedLoginKeepsANewerSession) {
  // a's session expires while a logs in; b replaces it and logs in; then
  // a's login fails and must leave b's session in place.
  Concurrent c([](int n) { return n > 1; });
  std::string a, b;
  std::thread ta([&] { a = c.f.Resolve(); });
  c.gate.AwaitArrivals(1);
  // At 31 minutes a's session is too old for b, although its login is still running. b puts a new
  // session in its place and arrives at the gate as login 2 instead of waiting for a.
  c.f.clock->Advance(std::chrono::minutes(31));
  std::thread tb([&] { b = c.f.Resolve(); });
  c.gate.AwaitArrivals(2);
  c.gate.Release(2);
  tb.join();
  // a fails only after b has finished. The table now holds b's session under the same key, so a's
  // clean-up has to leave it alone, which the third call confirms by not logging in.
  c.gate.Release(1);
  ta.join();
  EXPECT_EQ(b, "https://a.example/");
  EXPECT_EQ(a, "Anmeldung: Schritt 2: Muster nicht gefunden");
  EXPECT_EQ(c.f.Resolve(), "https://a.example/");
  EXPECT_EQ(c.logins, 2);  // the third call used b's session
}

TEST(RulesPlugin, ManyCallsOneLogin) {
  // The raw string needs the delimiter j because the pattern contains a closing parenthesis
  // followed by a quote, which would end a plain one. The default handler answers "ok" to
  // everything, so {n} becomes "ok".
  Fixture f(
      R"j([{"get":"https://host.example/file"},{"match":"(?P<n>\\w+)"},{"result":{"url":"https://a.example/{n}"}}])j",
      kLogin);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) good += f.Resolve() == "https://a.example/ok";
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads with five calls each make 40 good results. One login for all of them shows that
  // the calls arriving first did not each open a session.
  EXPECT_EQ(good, 40);
  EXPECT_EQ(f.Logins(), 1u);
}

}  // namespace
}  // namespace plugins::rules
