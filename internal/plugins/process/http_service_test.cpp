// The HTTP service as a plugin sees it: requests sent through the fake
// plugin to a loopback server, answers read back from its link.

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "internal/hosters/client.h"
#include "internal/platform/net/url.h"
#include "internal/plugins/process/plugin.h"
#include "internal/plugins/process/plugin_testing.h"

namespace plugins::process {
namespace {

using nlohmann::json;
using platform::Context;
using testing::LogSink;

class HTTPServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::AdoptOrphans(); }

  void SetUp() override {
    server.Get("/set", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Set-Cookie", "s=" + req.get_param_value("v") + "; Path=/");
      res.set_content("set", "text/plain");
    });
    server.Get("/get", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server.Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("User-Agent"), "text/plain");
    });
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " [" + req.body + "] " + req.get_header_value("Content-Length"), "text/plain");
    };
    server.Get("/echo", echo);
    server.Post("/echo", echo);
    server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/get", 302); });
    server.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content("end", "text/plain");
      res.set_redirect("/chain/" + std::to_string(n - 1), 302);
    });
    server.Get("/type", [](const httplib::Request& req, httplib::Response& res) {
      res.body = "é";
      if (req.has_param("t")) res.set_header("Content-Type", req.get_param_value("t"));
    });
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5 << 20, 'a'), "application/octet-stream");
    });
    server.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("caf\xe9", "text/html; charset=iso-8859-1");
    });
    server.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string((4 << 20) - 1, 'a') + "é", "text/plain; charset=utf-8");
    });
    server.Get("/dup", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Dup", "1");
      res.set_header("X-Dup", "2");
      res.set_content("", "text/plain");
    });
    port = server.bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { server.listen_after_bind(); });
    folder = std::make_unique<testing::FakeFolder>("normal");
    plugin = folder->Plugin(log);
    // A pool of the test's own, whose connections go with it.
    client.HTTP = std::make_shared<hosters::HTTPSettings>(
        hosters::HTTPSettings{.Timeout = std::chrono::seconds(60), .Transport = platform::http::NewTransport()});
  }

  void TearDown() override {
    plugin->Close();
    plugin.reset();
    client.HTTP.reset();
    server.stop();
    serving.join();
    EXPECT_EQ(testing::LeftChildren(), 0);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // The plugin's view of one http request: its "result" or "error".
  json http(json params) {
    auto r = plugin->Resolve(Context(), client, "call:" + json{{"method", "http"}, {"params", params}}.dump());
    EXPECT_TRUE(r) << r.error().Text();
    if (!r) return nullptr;
    json reply = json::parse(r->front().Package);
    return reply.contains("error") ? reply["error"] : reply["result"];
  }
  std::string body(json params) {
    json r = http(std::move(params));
    return r.contains("body") ? r["body"].get<std::string>() : r.dump();
  }

  httplib::Server server;
  int port = 0;
  std::thread serving;
  LogSink log;
  hosters::Client client = hosters::NewClient(nullptr);
  std::unique_ptr<testing::FakeFolder> folder;
  std::shared_ptr<ProcessPlugin> plugin;
};

TEST_F(HTTPServiceTest, SessionsKeepCookiesApartAndAcrossRestarts) {
  EXPECT_EQ(body({{"url", url("/set?v=a")}, {"session", "A"}}), "set");
  EXPECT_EQ(body({{"url", url("/set?v=n")}}), "set");
  EXPECT_EQ(body({{"url", url("/get")}, {"session", "A"}}), "s=a");
  EXPECT_EQ(body({{"url", url("/get")}, {"session", "B"}}), "");
  EXPECT_EQ(body({{"url", url("/get")}, {"session", ""}}), "s=n");
  plugin->Stop();
  EXPECT_EQ(body({{"url", url("/get")}, {"session", "A"}}), "s=a");
  // Cookies set along a redirect go into the jar too.
  EXPECT_EQ(body({{"url", url("/redirect")}, {"session", "A"}}), "s=a");
}

TEST_F(HTTPServiceTest, MethodsBodiesAndHeaders) {
  EXPECT_EQ(body({{"method", "post"}, {"url", url("/echo")}, {"body", "x=1"}}), "POST [x=1] 3");
  EXPECT_EQ(body({{"method", "POST"}, {"url", url("/echo")}, {"body", "aGk="}, {"bodyBase64", true}}), "POST [hi] 2");
  EXPECT_EQ(body({{"url", url("/echo")}, {"bodyBase64", true}}), "GET [] ");
  EXPECT_EQ(body({{"url", url("/ua")}}), client.UA);
  EXPECT_EQ(body({{"url", url("/ua")}, {"headers", {{"user-agent", "Mine/1"}}}}), "Mine/1");
  json dup = http({{"url", url("/dup")}});
  EXPECT_EQ(dup["headers"]["x-dup"], "1");
  EXPECT_FALSE(dup["headers"].contains("X-Dup"));
  EXPECT_TRUE(log.Has("http POST " + url("/echo") + " → 200"));
  EXPECT_TRUE(log.Has("http GET " + url("/ua") + " → 200"));
}

TEST_F(HTTPServiceTest, PasswordsInAddressesAreNotLogged) {
  const std::string with = "http://me:s%3Ecret@127.0.0.1:" + std::to_string(port) + "/ua";
  EXPECT_EQ(body({{"url", with}}), client.UA);
  EXPECT_TRUE(log.Has("http GET http://me:xxxxx@127.0.0.1:" + std::to_string(port) + "/ua → 200"));
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("cret"), std::string::npos) << line;
}

TEST_F(HTTPServiceTest, Failures) {
  struct Case {
    json params;
    std::string message;
  };
  const Case cases[] = {
      {{{"url", "ftp://h/x"}}, R"(ungültige Adresse "ftp://h/x")"},
      {{{"url", "http://[::1"}}, R"(ungültige Adresse "http://[::1")"},
      {{{"url", url("/echo")}, {"body", "a*b"}, {"bodyBase64", true}}, "ungültige Base64-Daten bei Byte 1"},
      {{{"method", "GE T"}, {"url", url("/echo")}}, R"(net/http: invalid method "GE T")"},
      {{{"url", url("/chain/10")}}, R"(Get "/chain/0": stopped after 10 redirects)"},
  };
  for (const Case& c : cases) {
    json e = http(c.params);
    EXPECT_EQ(e["code"], "temporary");
    EXPECT_EQ(e["message"], c.message);
  }
  for (const auto& line : log.Lines()) EXPECT_FALSE(line.starts_with("http ")) << line;
}

TEST_F(HTTPServiceTest, Redirects) {
  json stay = http({{"url", url("/redirect")}, {"follow", false}});
  EXPECT_EQ(stay["status"], 302);
  EXPECT_EQ(stay["headers"]["location"], "/get");
  EXPECT_EQ(stay["url"], url("/redirect"));
  json follow = http({{"url", url("/redirect")}});
  EXPECT_EQ(follow["status"], 200);
  EXPECT_EQ(follow["url"], url("/get"));
  EXPECT_EQ(http({{"url", url("/chain/9")}})["body"], "end");
}

TEST_F(HTTPServiceTest, TextOrBase64) {
  struct Case {
    std::string type;
    bool base64;
  };
  const Case cases[] = {
      {"application/json; charset=utf-8", false},
      {"TEXT/HTML", false},
      {"image/svg+xml", false},
      {"", false},
      {"application/x-javascript", false},
      {"image/png", true},
      {"application/octet-stream", true},
      {"application/ecmascript", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    json r = http({{"url", url(c.type.empty() ? "/type" : "/type?t=" + platform::QueryEscape(c.type))}});
    EXPECT_EQ(r.value("base64", false), c.base64);
    EXPECT_EQ(r["body"], c.base64 ? "w6k=" : "é");
  }
  // A text that is not UTF-8 goes as base64 rather than losing its bytes.
  json latin = http({{"url", url("/latin1")}});
  EXPECT_EQ(latin["base64"], true);
  EXPECT_EQ(latin["body"], "Y2Fm6Q==");
  // A body is cut at 4 MiB; a character cut there alone leaves text text.
  json big = http({{"url", url("/big")}});
  EXPECT_EQ(big["body"].get<std::string>().size(), size_t{4 << 20} / 3 * 4 + 4);
  json cut = http({{"url", url("/cut")}});
  EXPECT_FALSE(cut.contains("base64"));
  const std::string& text = cut["body"].get_ref<const std::string&>();
  EXPECT_EQ(text.size(), size_t{(4 << 20) - 1} + 3);
  EXPECT_TRUE(text.ends_with("a\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace plugins::process
