// The engine end to end over the real HTTP stack against servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "internal/hosters/names.h"
#include "internal/platform/clock_fake.h"
#include "internal/platform/net/url.h"
#include "internal/plugins/rules/plugin.h"
#include "internal/platform/net/http/http_server_testing.h"
#include "internal/plugins/rules/rules_testing.h"

namespace plugins::rules {
namespace {

using Server = platform::httptest::LoopbackServer;

// Answers each lookup with the same account, whatever service is asked for. The values reach the
// wire: the login handler in the first test compares the posted body with user=bob and
// pass=geheim, so a change here has to be made there too.
class OneAccount : public hosters::AccountSource {
 public:
  std::optional<hosters::Account> Account(std::string_view) const override {
    return hosters::Account{.Service = "host.example", .User = "bob", .Pass = "geheim", .APIKey = ""};
  }
};

// A plugin for the given lists, with {base} in them standing for the server.
struct Plugin {
  // The origin is written into the lists here, once, so tests start the server before they build a
  // Plugin. With accounts false the manifest gets no "accounts" member, and the login list goes
  // unused. The log callback keeps this and the client keeps the address of account, so an
  // instance must stay where it was built. Tests declare the server first, so that it is destroyed
  // after the Plugin.
  Plugin(const Server& srv, std::string resolve, std::string login = "[]", bool accounts = true) {
    auto fill = [&](std::string s) {
      // Each round searches from the start again. This ends because an origin does not itself
      // contain {base}.
      for (size_t p; (p = s.find("{base}")) != std::string::npos;) s.replace(p, 6, srv.Origin());
      return s;
    };
    plugin = NewRulesPlugin(testing::Manifest(fill(resolve), fill(login), accounts ? R"(,"accounts":"login")" : ""),
                            [this](std::string_view line) {
                              // Lines can arrive from several threads at once, as when
                              // ConcurrentCallsShareOneLogin resolves on eight. The view is copied
                              // into a string of its own.
                              std::lock_guard lk(mu);
                              logs.emplace_back(line);
                            });
    client = hosters::NewClient(&account);
    client.UA = "Kestrix-Test";
    // A pool of the test's own: its connections close with the plugin, before the server stops.
    auto http = std::make_shared<hosters::HTTPSettings>(*client.HTTP);
    // Only the transport is replaced, and on a copy, so the settings object that came with the
    // client stays unchanged.
    http->Transport = platform::http::NewTransport();
    client.HTTP = http;
  }
  // Flattens a result into one string that a test can compare: links are joined by a space, each
  // as URL#Name, or the bare URL when the name is empty. A failure becomes "error: " and its text.
  std::string Resolve(const std::string& link = "https://host.example/f/abc", const platform::Context& ctx = {}) {
    auto links = plugin->Resolve(ctx, client, link);
    if (!links) return "error: " + links.error().Text();
    std::string out;
    for (const auto& l : *links) out += (out.empty() ? "" : " ") + l.URL + (l.Name.empty() ? "" : "#" + l.Name);
    return out;
  }
  // Returns a copy made under the lock, so the caller can go through it while calls still log.
  std::vector<std::string> Logs() {
    std::lock_guard lk(mu);
    return logs;
  }
  // Declared before client, which points to it, and so destroyed after it.
  OneAccount account;
  hosters::Client client;
  std::unique_ptr<RulesPlugin> plugin;
  std::mutex mu;  // guards logs
  std::vector<std::string> logs;
};

// The login list fetches the form, posts it and lands on /account by redirect; the resolve list
// then fetches the file page, which redirects as well. A cookie that is lost on the way shows up
// as a 400, the page "Gast" or a 403.
TEST(Loopback, LoginFormCookiesRedirects) {
  Server srv;
  std::atomic<int> logins{0};
  // The entity has to be decoded and the value encoded again: t&amp;1 in the page is t&1 as a
  // value and t%261 in the body. The submit button "go" must not be sent.
  const std::string loginPage = R"(<form action="/login"><input type="hidden" name="csrf" value="t&amp;1">
        <input name="user"><input type="password" name="pass"><input type="submit" name="go" value="Login"></form>)";
  // /m/1 is listed twice, but the expected result has it once.
  const std::string answer = R"({"file":{"name":"datei.zip","size":"1,5 MB","mirrors":["/m/1","/m/2","/m/1"]}})";
  srv.svr.Get("/login", [&](const httplib::Request&, httplib::Response& w) {
    w.set_header("Set-Cookie", "pre=1; Path=/");
    w.set_content(loginPage, "text/html");
  });
  srv.svr.Post("/login", [&](const httplib::Request& r, httplib::Response& w) {
    // The whole body is compared, so the order counts as well: the fields go out sorted by name,
    // csrf, pass, user. The answer below repeats what arrived, which makes a mismatch readable.
    if (r.body != "csrf=t%261&pass=geheim&user=bob" || r.get_header_value("Cookie") != "pre=1" ||
        r.get_header_value("Content-Type") != "application/x-www-form-urlencoded") {
      w.status = 400;
      w.set_content("bad login " + r.body + " " + r.get_header_value("Cookie"), "text/plain");
      return;
    }
    ++logins;
    // The session cookie arrives on the redirect response itself.
    w.set_header("Set-Cookie", "sid=s3cr3t; Path=/; HttpOnly");
    w.set_redirect("/account", 302);
  });
  srv.svr.Get("/account", [&](const httplib::Request& r, httplib::Response& w) {
    // The greeting that the login list matches is given only if the cookie set on the 302 was
    // already sent with the redirected request.
    w.set_content(r.get_header_value("Cookie").find("sid=s3cr3t") != std::string::npos ? "Willkommen bob" : "Gast",
                  "text/html");
  });
  srv.svr.Get(R"(/f/(\w+))", [&](const httplib::Request& r, httplib::Response& w) {
    if (r.get_header_value("Cookie").find("sid=s3cr3t") == std::string::npos) {
      w.status = 403;
      return;
    }
    w.set_redirect("/dl/" + std::string(r.matches[1]) + "?t=1", 302);
  });
  srv.svr.Get(R"(/dl/(\w+))", [&](const httplib::Request& r, httplib::Response& w) {
    (void)r;
    w.set_content(answer, "application/json");
  });
  srv.Start();

  // The extracted mirrors keep their JSON quotes, which the "each" pattern relies on to find every
  // entry. The relative /m/1 is then completed with the server's origin. The raw strings use the
  // delimiter j because the login pattern contains a parenthesis followed by a quote, which would
  // end a plain one.
  Plugin p(srv, R"j([
      {"get":"{base}/f/{seg1}"},
      {"fail":"^$","error":"leer: {status}"},
      {"extract":{"name":"file.name","size":"file.size","mirrors":"file.mirrors"}},
      {"result":{"each":"\"(?P<m>/m/\\d)\"","in":"mirrors","url":"{m}","name":"{name}","size":"{size}"}}])j",
           R"j([
      {"get":"{base}/login"},
      {"post":"/login","form":"csrf","fields":{"user":"{user}","pass":"{pass}"}},
      {"match":"Willkommen (?P<who>\\w+)","error":"Anmeldung fehlgeschlagen: {page}"}])j");
  EXPECT_EQ(p.Resolve(), srv.Origin() + "/m/1#datei.zip " + srv.Origin() + "/m/2#datei.zip");
  // One line per step, not per request: it names the URL first asked for, but the status and size
  // of the answer after the redirects. The 14 bytes are "Willkommen bob" from /account.
  const std::vector<std::string> want = {
      "Anmeldung als bob",
      "GET " + srv.Origin() + "/login → 200 (" + std::to_string(loginPage.size()) + " Byte)",
      "POST " + srv.Origin() + "/login → 200 (14 Byte)",
      "GET " + srv.Origin() + "/f/abc → 200 (" + std::to_string(answer.size()) + " Byte)",
  };
  EXPECT_EQ(p.Logs(), want);
  EXPECT_EQ(logins, 1);
  // The session serves the next link without a login.
  EXPECT_EQ(p.Resolve("https://host.example/f/xyz"),
            srv.Origin() + "/m/1#datei.zip " + srv.Origin() + "/m/2#datei.zip");
  EXPECT_EQ(logins, 1);
}

TEST(Loopback, Redirects) {
  Server srv;
  srv.svr.Get("/r302", [](const httplib::Request&, httplib::Response& w) {
    // The body set below is seen only by a step that does not follow the redirect.
    w.set_redirect("/target?x=1", 302);
    w.set_content("moved here", "text/plain");
  });
  srv.svr.Get("/target", [](const httplib::Request& r, httplib::Response& w) {
    w.set_content("target, referer " + r.get_header_value("Referer"), "text/plain");
  });
  // Shows what is left of a request after a redirect. A POST turned into a GET has neither body
  // nor content type, which leaves "GET" and two spaces.
  auto echo = [](const httplib::Request& r, httplib::Response& w) {
    w.set_content(r.method + " " + r.body + " " + r.get_header_value("Content-Type"), "text/plain");
  };
  srv.svr.Get("/echo", echo);
  srv.svr.Post("/echo", echo);
  // The path picks the status: /r307 answers with 307.
  srv.svr.Post(R"(/r(30\d))", [](const httplib::Request& r, httplib::Response& w) {
    w.set_redirect("/echo", std::stoi(r.matches[1]));
  });
  srv.svr.Get("/loop", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("/loop", 302); });
  srv.Start();
  const std::string o = srv.Origin();
  // The cases give page before status, unlike the name built below, which ends with the page. A
  // followed redirect leaves location empty, because the final answer has none.
  struct Case {
    std::string step, page, status, location, finalurl;
  } cases[] = {
      {R"({"get":"{base}/r302"})", "target, referer " + o + "/r302", "200", "", o + "/target?x=1"},
      {R"({"get":"{base}/r302","follow":false})", "moved here", "302", "/target?x=1", o + "/r302"},
      {R"({"get":"{base}/r302","follow":true})", "target, referer " + o + "/r302", "200", "", o + "/target?x=1"},
      {R"({"post":"{base}/r307","fields":{"a":"1"}})", "POST a=1 application/x-www-form-urlencoded", "200", "",
       o + "/echo"},
      {R"({"post":"{base}/r308","json":{"a":1}})", "POST {\"a\":1} application/json", "200", "", o + "/echo"},
      {R"({"post":"{base}/r303","fields":{"a":"1"}})", "GET  ", "200", "", o + "/echo"},
      {R"({"post":"{base}/r301","fields":{"a":"1"}})", "GET  ", "200", "", o + "/echo"},
  };
  for (const auto& c : cases) {
    // The link's name carries the four variables out of the engine, so one comparison covers them
    // all.
    Plugin p(
        srv,
        "[" + c.step + R"(,{"result":{"url":"https://x.example/","name":"{status}|{location}|{finalurl}|{page}"}}])",
        "[]", false);
    auto links = p.plugin->Resolve({}, p.client, "https://host.example/");
    ASSERT_TRUE(links) << c.step << ": " << links.error().Text();
    // Names of links are cleaned by SafeName, so the expected text has to go through it too.
    EXPECT_EQ((*links)[0].Name, hosters::SafeName(c.status + "|" + c.location + "|" + c.finalurl + "|" + c.page))
        << c.step;
  }
  // The result step is not reached; the error comes from step 1.
  Plugin p(srv, R"([{"get":"{base}/loop"},{"result":{"url":"/x"}}])", "[]", false);
  // Go names the last Location in the error, as written.
  EXPECT_EQ(p.Resolve(), "error: Schritt 1: Get \"/loop\": stopped after 10 redirects");
}

TEST(Loopback, BodyCutAt4MiB) {
  Server srv;
  srv.svr.Get("/big", [](const httplib::Request&, httplib::Response& w) {
    // 5,242,880 bytes are sent, of which the engine keeps 4,194,304. The cut is not an error: the
    // pattern, anchored at both ends, has to match what is left.
    w.set_content(std::string(5 << 20, 'b'), "application/octet-stream");
  });
  srv.Start();
  Plugin p(
      srv,
      R"j([{"get":"{base}/big"},{"match":"^(?P<all>b*)$"},{"result":{"url":"https://x.example/","name":"{all}"}}])j",
      "[]", false);
  auto links = p.plugin->Resolve({}, p.client, "https://host.example/");
  ASSERT_TRUE(links) << links.error().Text();
  EXPECT_EQ((*links)[0].Name, std::string(200, 'b'));  // the whole page matched, cut by SafeName
  // The log gives the size after the cut.
  EXPECT_EQ(p.Logs(), std::vector<std::string>{"GET " + srv.Origin() + "/big → 200 (4194304 Byte)"});
}

// Holds a request in the server until the test lets it go.
struct Hold {
  // Runs on the server's thread: reports the arrival, then blocks until Release. Both conditions
  // share one condition variable, hence notify_all.
  void Enter() {
    std::unique_lock lk(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lk, [&] { return released; });
  }
  // Returns at once if the request is already in, since the flag is tested before waiting. A
  // notification sent earlier is therefore not missed.
  void AwaitEntered() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return entered; });
  }
  void Release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
  std::mutex mu;  // guards entered and released
  std::condition_variable cv;
  // Both flags only go from false to true, so a Hold serves one request.
  bool entered = false, released = false;
};

// The order matters. Cancelling after AwaitEntered makes sure that the request is under way, and
// joining before Release shows that Resolve returns while the server still holds the answer.
TEST(Loopback, CancelledDuringASlowResponse) {
  Server srv;
  Hold hold;
  srv.svr.Get("/slow", [&](const httplib::Request&, httplib::Response& w) {
    hold.Enter();
    w.set_content("late", "text/plain");
  });
  srv.Start();
  Plugin p(srv, R"([{"get":"{base}/slow"},{"result":{"url":"https://x.example/"}}])", "[]", false);
  auto [ctx, cancel] = platform::WithCancel({});
  std::string got;
  // The thread gets its own copy of the context. The string got is read only after join, so it
  // needs no lock.
  std::thread t([&, ctx = ctx] { got = p.Resolve("https://host.example/", ctx); });
  hold.AwaitEntered();
  cancel();
  t.join();
  hold.Release();
  EXPECT_EQ(got, "error: Schritt 1: Get \"" + srv.Origin() + "/slow\": context canceled");
}

TEST(Loopback, CancelledDuringAWait) {
  Server srv;
  srv.svr.Get("/page", [](const httplib::Request&, httplib::Response& w) { w.set_content("x", "text/plain"); });
  srv.Start();
  Plugin p(srv, R"([{"get":"{base}/page"},{"wait":"60"},{"result":{"url":"https://x.example/"}}])", "[]", false);
  auto [ctx, cancel] = platform::WithCancel({});
  // The real wait, ended from outside once it has begun.
  p.plugin->sleepf = [&, cancel = cancel](const platform::Context& c, std::chrono::nanoseconds d) {
    // With the context already cancelled, sleepCtx returns without waiting out the 60 seconds.
    cancel();
    return sleepCtx(c, d);
  };
  // Unlike a cancelled request, a cancelled wait gives the bare context error, without the step
  // number.
  EXPECT_EQ(p.Resolve("https://host.example/", ctx), "error: context canceled");
  // The wait is logged before it begins, so its line is there although it was cut short.
  EXPECT_EQ(p.Logs().back(), "warte 60 s");
}

// The login of a session serves every call of the account: concurrent calls
// share its cookies, and a new login comes only when the session is older
// than 30 minutes.
struct SessionServer {
  // Login number n hands out sid=sn, so a cookie tells which login it came from. Its Max-Age is a
  // day, so a new login after 30 minutes is due to the plugin's session limit and not to the
  // cookie. The handlers capture this, so the object must not move.
  SessionServer() {
    srv.svr.Post("/login", [this](const httplib::Request&, httplib::Response& w) {
      const int n = ++logins;
      w.set_header("Set-Cookie", "sid=s" + std::to_string(n) + "; Path=/; Max-Age=86400");
      w.set_content("ok", "text/plain");
    });
    srv.svr.Get("/file", [this](const httplib::Request& r, httplib::Response& w) {
      srv.Seen(r);
      const std::string cookie = r.get_header_value("Cookie");
      if (cookie.empty()) ++anonymous;
      // The page repeats the cookies of the request. The cookie set below therefore appears only
      // from the next request of the same session on.
      w.set_content("sid=" + cookie, "text/plain");
      w.set_header("Set-Cookie", "seen=1; Path=/");
    });
    srv.Start();
  }
  Server srv;
  std::atomic<int> logins{0}, anonymous{0};
};

// Turns the cookies sent into the link's name: for the cookie sid=s1 the page is "sid=sid=s1", the
// pattern takes the first "sid=", and c is "sid=s1".
constexpr const char* kSessionResolve =
    R"j([{"get":"{base}/file"},{"match":"sid=(?P<c>.*)"},{"result":{"url":"https://x.example/","name":"{c}"}}])j";
constexpr const char* kSessionLogin = R"j([{"post":"{base}/login","fields":{"u":"{user}"}}])j";

TEST(Loopback, ConcurrentCallsShareOneLogin) {
  SessionServer s;
  Plugin p(s.srv, kSessionResolve, kSessionLogin);
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<std::string> names;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 4; ++k) {
        // Resolved outside the lock, so that the calls really overlap; mu guards only the set.
        const std::string got = p.Resolve();
        std::lock_guard lk(mu);
        names.insert(got);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.logins, 1);
  // No call went ahead without cookies while the login was still running.
  EXPECT_EQ(s.anonymous, 0);
  ASSERT_EQ(names.size(), 2u) << *names.begin();  // the first call has no "seen" cookie yet
  for (const auto& n : names) EXPECT_TRUE(n.starts_with("https://x.example/#sid=s1")) << n;
}

TEST(Loopback, SessionExpiresAfter30Minutes) {
  SessionServer s;
  Plugin p(s.srv, kSessionResolve, kSessionLogin);
  auto clock = std::make_shared<platform::FakeClock>();
  // Set before the first call, so that the session's start is taken from this clock.
  p.plugin->clock = clock;
  EXPECT_EQ(p.Resolve(), "https://x.example/#sid=s1");
  clock->Advance(std::chrono::minutes(30));
  // At exactly 30 minutes the session still holds.
  EXPECT_EQ(p.Resolve(), "https://x.example/#sid=s1; seen=1");
  EXPECT_EQ(s.logins, 1);
  // One second more ends it, although it was used a moment ago: the age counts from the login, not
  // from the last use.
  clock->Advance(std::chrono::seconds(1));
  // A new session: new cookies, none of the old ones.
  EXPECT_EQ(p.Resolve(), "https://x.example/#sid=s2");
  EXPECT_EQ(s.logins, 2);
}

TEST(Loopback, CallsWithoutAccountStartEmpty) {
  SessionServer s;
  Plugin p(s.srv, kSessionResolve, kSessionLogin, false);
  // Without cookies c is empty, and the link is named after the host of its URL. The second call
  // is just as empty, so the "seen" cookie of the first was not kept.
  EXPECT_EQ(p.Resolve(), "https://x.example/#x.example");
  EXPECT_EQ(p.Resolve(), "https://x.example/#x.example");
  EXPECT_EQ(s.anonymous, 2);
  EXPECT_EQ(s.logins, 0);
}

TEST(Loopback, OneConnectionPerHost) {
  SessionServer a, b;
  std::string list = "[";
  // Ten requests to one server and two to the other, in two calls: 20 and 4 requests, each set
  // over a single connection.
  for (int i = 0; i < 10; ++i) list += R"({"get":"{base}/file"},)";
  list += R"({"get":")" + b.srv.Origin() + R"(/file"},{"get":")" + b.srv.Origin() + R"(/file"},)";
  list += R"({"result":{"url":"https://x.example/"}}])";
  Plugin p(a.srv, list, "[]", false);
  EXPECT_EQ(p.Resolve(), "https://x.example/#x.example");
  EXPECT_EQ(p.Resolve(), "https://x.example/#x.example");
  EXPECT_EQ(a.srv.Connections(), 1u);
  EXPECT_EQ(b.srv.Connections(), 1u);
}

// Hostile pages get their defined result, in time that grows with the
// page alone.
TEST(Loopback, HostilePages) {
  Server srv;
  std::string forms;
  // Stops short of the 4 MiB cut. A form with a five-digit number has 44 characters, so the last
  // one added still fits into the 64 left free.
  for (int i = 0; forms.size() < (4 << 20) - 64; ++i) {
    forms += "<form><input name=\"op\" value=\"" + std::to_string(i) + "\"></form>";
  }
  // Cuts the number out of the last form: 7 characters of value=" before it and 9 of "></form>
  // after it make the 16 taken off.
  const std::string lastForm = forms.substr(forms.rfind("value=\"") + 7, forms.size() - forms.rfind("value=\"") - 16);
  std::string inputs = "<form>";
  // Built alongside the page, as the fields that its form should send.
  std::map<std::string, std::string> fields = {{"op", "go"}};
  for (int i = 0; i < 100000; ++i) {
    inputs += "<input name=\"f" + std::to_string(i) + "\" value=\"v\">";
    fields.emplace("f" + std::to_string(i), "v");
  }
  // The field that selects the form comes last, behind 100,000 others.
  inputs += "<input name=\"op\" value=\"go\"></form>";
  const std::string inputsBody = platform::EncodeFormSorted(fields);
  const std::string open(4 << 20, '<');
  std::string unclosed;
  while (unclosed.size() < (4 << 20) - 16) unclosed += "<form><input name=\"op\" value=\"1\">";
  // Properly closed, but nested 100,000 deep; the case below expects it to be refused as JSON.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string as(4 << 20, 'a');
  // The final b makes ^(a+)+$ fail only at the very end, where a backtracking matcher would try
  // every way of splitting the run of a's.
  as.back() = 'b';
  const std::map<std::string, std::string> pages = {{"/forms", forms}, {"/inputs", inputs}, {"/unclosed", unclosed},
                                                    {"/deep", deep},   {"/as", as},         {"/open", open}};
  std::atomic<size_t> posted{0};  // the size of the largest body posted
  srv.svr.Get(R"(/(\w+))",
              [&](const httplib::Request& r, httplib::Response& w) { w.set_content(pages.at(r.path), "text/html"); });
  srv.svr.Post("/post", [&](const httplib::Request& r, httplib::Response& w) {
    if (r.body.size() > posted) posted = r.body.size();
    // The first 100 bytes are enough to compare, since link names are cut anyway; the full length
    // is checked through posted.
    w.set_content(r.body.substr(0, 100), "text/plain");
  });
  srv.Start();
  // Guards the test itself: the page has to be large for the form cases to mean anything.
  ASSERT_GT(forms.size(), size_t{4000000});
  // In want stands the link's name, an error text, or "ok" where any result will do.
  struct Case {
    std::string path, steps, want;
  } cases[] = {
      {"/forms", R"({"post":"/post","form":"op=)" + lastForm + R"("})", "op=" + lastForm},
      {"/forms", R"({"post":"/post","form":"op=nope"})", "error: Schritt 2: Formular mit op=nope nicht gefunden"},
      // (the test server refuses large form bodies under their own type)
      {"/inputs", R"({"post":"/post","form":"op=go","headers":{"Content-Type":"text/plain"}})",
       inputsBody.substr(0, 100)},
      {"/unclosed", R"({"post":"/post","form":"op"})", "error: Schritt 2: Formular mit op nicht gefunden"},
      {"/open", R"({"post":"/post","form":"op"})", "error: Schritt 2: Formular mit op nicht gefunden"},
      {"/deep", R"({"extract":{"x":"[0]"}})", "error: Schritt 2: Antwort ist kein JSON"},
      {"/as", R"j({"match":"^(a+)+$"})j", "error: Schritt 2: Muster nicht gefunden"},
      {"/as", R"j({"match":"(a|aa)*c"})j", "error: Schritt 2: Muster nicht gefunden"},
      {"/as", R"j({"match":"(?P<x>(a*)*b)"})j", "ok"},
      {"/unclosed", R"j({"match":"<form[^>]*>(.*?)</form>"})j", "error: Schritt 2: Muster nicht gefunden"},
  };
  for (const auto& c : cases) {
    // The case's step is always step 2, as the error texts expect. If it sets x, the first result
    // applies; otherwise the second returns the page as the name.
    Plugin p(
        srv,
        R"([{"get":"{base})" + c.path + R"("},)" + c.steps +
            R"(,{"if":"var:x","result":{"url":"https://x.example/"}},{"result":{"url":"https://y.example/","name":"{page}"}}])",
        "[]", false);
    auto links = p.plugin->Resolve({}, p.client, "https://host.example/");
    const std::string got = !links ? "error: " + links.error().Text() : c.want == "ok" ? "ok" : (*links)[0].Name;
    EXPECT_EQ(got, c.want) << c.path << " " << c.steps;
  }
  // The /inputs case posts by far the largest body, so the maximum is its size.
  EXPECT_EQ(posted.load(), inputsBody.size());  // all 100,001 fields went out
}

}  // namespace
}  // namespace plugins::rules
