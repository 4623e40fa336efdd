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
#include "internal/plugins/rules/plugin.h"
#include "internal/plugins/rules/rules_testing.h"

namespace plugins::rules {
namespace {

// A cpp-httplib server on a free loopback port that keeps connections open
// for the whole test and tells which connection each request came on.
class Server {
 public:
  Server() {
    svr.set_keep_alive_max_count(100000);
    svr.set_keep_alive_timeout(60);
  }
  ~Server() {
    svr.stop();
    if (thread_.joinable()) thread_.join();
  }
  void Start() {
    port_ = svr.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr.listen_after_bind(); });
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Seen(const httplib::Request& r) {
    std::lock_guard lk(mu_);
    peers_.insert(r.remote_port);
  }
  size_t Connections() {
    std::lock_guard lk(mu_);
    return peers_.size();
  }

  httplib::Server svr;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;  // guards peers_
  std::set<int> peers_;
};

class OneAccount : public hosters::AccountSource {
 public:
  std::optional<hosters::Account> Account(std::string_view) const override {
    return hosters::Account{.Service = "host.example", .User = "bob", .Pass = "geheim", .APIKey = ""};
  }
};

// A plugin for the given lists, with {base} in them standing for the server.
struct Plugin {
  Plugin(const Server& srv, std::string resolve, std::string login = "[]", bool accounts = true) {
    auto fill = [&](std::string s) {
      for (size_t p; (p = s.find("{base}")) != std::string::npos;) s.replace(p, 6, srv.Origin());
      return s;
    };
    plugin = NewRulesPlugin(testing::Manifest(fill(resolve), fill(login), accounts ? R"(,"accounts":"login")" : ""),
                            [this](std::string_view line) {
                              std::lock_guard lk(mu);
                              logs.emplace_back(line);
                            });
    client = hosters::NewClient(&account);
    client.UA = "Kestrix-Test";
    // A pool of the test's own: its connections close with the plugin, before the server stops.
    auto http = std::make_shared<hosters::HTTPSettings>(*client.HTTP);
    http->Transport = platform::http::NewTransport();
    client.HTTP = http;
  }
  std::string Resolve(const std::string& link = "https://host.example/f/abc", const platform::Context& ctx = {}) {
    auto links = plugin->Resolve(ctx, client, link);
    if (!links) return "error: " + links.error().Text();
    std::string out;
    for (const auto& l : *links) out += (out.empty() ? "" : " ") + l.URL + (l.Name.empty() ? "" : "#" + l.Name);
    return out;
  }
  std::vector<std::string> Logs() {
    std::lock_guard lk(mu);
    return logs;
  }
  OneAccount account;
  hosters::Client client;
  std::unique_ptr<RulesPlugin> plugin;
  std::mutex mu;  // guards logs
  std::vector<std::string> logs;
};

TEST(Loopback, LoginFormCookiesRedirects) {
  Server srv;
  std::atomic<int> logins{0};
  const std::string loginPage = R"(<form action="/login"><input type="hidden" name="csrf" value="t&amp;1">
        <input name="user"><input type="password" name="pass"><input type="submit" name="go" value="Login"></form>)";
  const std::string answer = R"({"file":{"name":"datei.zip","size":"1,5 MB","mirrors":["/m/1","/m/2","/m/1"]}})";
  srv.svr.Get("/login", [&](const httplib::Request&, httplib::Response& w) {
    w.set_header("Set-Cookie", "pre=1; Path=/");
    w.set_content(loginPage, "text/html");
  });
  srv.svr.Post("/login", [&](const httplib::Request& r, httplib::Response& w) {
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
  const std::vector<std::string> want = {
      "Anmeldung als bob",
      "GET " + srv.Origin() + "/login → 200 (" + std::to_string(loginPage.size()) + " Byte)",
      "POST " + srv.Origin() + "/login → 200 (14 Byte)",
      "GET " + srv.Origin() + "/f/abc → 200 (" + std::to_string(answer.size()) + " Byte)",
  };
  EXPECT_EQ(p.Logs(), want);
  EXPECT_EQ(logins, 1);
  // The session serves the next link without a login.
  EXPECT_EQ(p.Resolve("https://host.example/f/xyz"), srv.Origin() + "/m/1#datei.zip " + srv.Origin() + "/m/2#datei.zip");
  EXPECT_EQ(logins, 1);
}

TEST(Loopback, Redirects) {
  Server srv;
  srv.svr.Get("/r302", [](const httplib::Request&, httplib::Response& w) {
    w.set_redirect("/target?x=1", 302);
    w.set_content("moved here", "text/plain");
  });
  srv.svr.Get("/target", [](const httplib::Request& r, httplib::Response& w) {
    w.set_content("target, referer " + r.get_header_value("Referer"), "text/plain");
  });
  auto echo = [](const httplib::Request& r, httplib::Response& w) {
    w.set_content(r.method + " " + r.body + " " + r.get_header_value("Content-Type"), "text/plain");
  };
  srv.svr.Get("/echo", echo);
  srv.svr.Post("/echo", echo);
  srv.svr.Post(R"(/r(30\d))", [](const httplib::Request& r, httplib::Response& w) {
    w.set_redirect("/echo", std::stoi(r.matches[1]));
  });
  srv.svr.Get("/loop", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("/loop", 302); });
  srv.Start();
  const std::string o = srv.Origin();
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
    Plugin p(srv, "[" + c.step + R"(,{"result":{"url":"https://x.example/","name":"{status}|{location}|{finalurl}|{page}"}}])",
             "[]", false);
    auto links = p.plugin->Resolve({}, p.client, "https://host.example/");
    ASSERT_TRUE(links) << c.step << ": " << links.error().Text();
    EXPECT_EQ((*links)[0].Name, hosters::SafeName(c.status + "|" + c.location + "|" + c.finalurl + "|" + c.page)) << c.step;
  }
  Plugin p(srv, R"([{"get":"{base}/loop"},{"result":{"url":"/x"}}])", "[]", false);
  // Go names the last Location in the error, as written.
  EXPECT_EQ(p.Resolve(), "error: Schritt 1: Get \"/loop\": stopped after 10 redirects");
}

}  // namespace
}  // namespace plugins::rules
