// Floods of requests from a plugin, through the fake plugin against a
// loopback server that holds every request until the test lets it go.

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "internal/hosters/client.h"
#include "internal/plugins/process/plugin.h"
#include "internal/plugins/process/plugin_testing.h"

namespace plugins::process {
namespace {

using nlohmann::json;
using platform::Context;
using testing::LogSink;

// Answers GET and POST /hold once Release has been called.
class HoldServer {
 public:
  HoldServer() {
    const auto hold = [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lk(m_);
      cv_.wait(lk, [this] { return released_; });
      res.set_content("ok", "text/plain");
    };
    // Threads for every running handler, each connection closed after its
    // request: a kept-alive one would keep its thread from the others.
    server_.new_task_queue = [] { return new httplib::ThreadPool(ProcessPlugin::kMaxHandlers + 8); };
    server_.set_keep_alive_max_count(1);
    // A thousand connections wait for a thread of the server's; none is to
    // be given up meanwhile.
    server_.set_read_timeout(std::chrono::seconds(60));
    server_.set_write_timeout(std::chrono::seconds(60));
    server_.Get("/hold", hold);
    server_.Post("/hold", hold);
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HoldServer() {
    Release();
    server_.stop();
    serving_.join();
  }
  void Release() {
    std::lock_guard lk(m_);
    released_ = true;
    cv_.notify_all();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hold"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread serving_;
  std::mutex m_;  // guards released_
  std::condition_variable cv_;
  bool released_ = false;
};

class FloodTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::AdoptOrphans(); }
  void TearDown() override { EXPECT_EQ(testing::LeftChildren(), 0); }

  // A plugin object of its own, with a pool of its own whose connections go
  // with it.
  std::shared_ptr<ProcessPlugin> make() {
    client.HTTP = std::make_shared<hosters::HTTPSettings>(
        hosters::HTTPSettings{.Timeout = std::chrono::seconds(60), .Transport = platform::http::NewTransport()});
    return folder.Plugin(log);
  }
  std::string resolve(ProcessPlugin& p, const std::string& link, const Context& ctx = Context()) {
    auto r = p.Resolve(ctx, client, link);
    if (!r) return r.error().Text();
    return r->front().URL + (r->front().Package.empty() ? "" : " " + r->front().Package);
  }
  void close(std::shared_ptr<ProcessPlugin>& p) {
    p->Close();
    p.reset();
    client.HTTP.reset();
  }

  LogSink log;
  hosters::Client client = hosters::NewClient(nullptr);
  testing::FakeFolder folder{"normal"};
};

std::string tally(std::map<std::string, int> m) { return "https://x/tally " + json(m).dump(); }

// A flood well past the handlers, those that may wait and what the pipes
// hold. Under Wine every request costs so much more that 5,000 took most of
// a minute on a loaded machine; 1,500 are past all three bounds as well.
#ifdef _WIN32
constexpr int kFlood = 1500;
#else
constexpr int kFlood = 5000;
#endif
// Only a host that stopped reading runs into it.
constexpr auto kNoDeadlock = std::chrono::seconds(120);
const std::string kRefused = "temporary: zu viele offene Anfragen des Plugins";

TEST_F(FloodTest, RequestsWaitingForAServerNeverHoldUpTheReader) {
  // Requests beyond the running handlers and those that may wait are
  // refused at once; the plugin writes them all before it reads anything.
  [[maybe_unused]] const int cap = static_cast<int>(ProcessPlugin::kMaxHandlers + ProcessPlugin::kMaxWaiting);
  struct Case {
    int n;
    int refused;
  } cases[] = {
      {150, 0},
#ifndef _WIN32
      // Under Wine the thousand served requests alone took over a minute;
      // the bound itself is the same code on every system, and the flood
      // of the next test reaches it there too.
      {kFlood, kFlood - cap},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    HoldServer server;
    auto plugin = make();
    const std::string request = json{{"method", "http"}, {"params", {{"url", server.URL()}}}}.dump();
    {
      // The plugin's own answer comes while every request is still held.
      auto [ctx, cancel] = platform::WithTimeout(Context(), kNoDeadlock);
      EXPECT_EQ(resolve(*plugin, "flood:" + std::to_string(c.n) + ":" + request, ctx), "https://x/flood");
      cancel();
    }
    server.Release();
    // Exactly those past the bound are refused; every other one is served.
    // Under Wine the test server now and then drops one of a thousand
    // connections at once, which the request reports as the server's fault.
    const std::string got = resolve(*plugin, "tally:" + std::to_string(c.n));
    ASSERT_TRUE(got.starts_with("https://x/tally ")) << got;
    const json counts = json::parse(got.substr(16));
    int served = 0, refused = 0, dropped = 0;
    for (const auto& [kind, count] : counts.items()) {
      if (kind == "result") {
        served += count.get<int>();
      } else if (kind == kRefused) {
        refused += count.get<int>();
      } else {
        EXPECT_TRUE(kind.starts_with("temporary: Get ")) << kind;
        dropped += count.get<int>();
      }
    }
    EXPECT_EQ(refused, c.refused) << got;
    EXPECT_EQ(served + dropped, c.n - c.refused) << got;
#ifndef _WIN32
    EXPECT_EQ(dropped, 0) << got;
#endif
    close(plugin);
  }
}

TEST_F(FloodTest, AnswersThePluginDoesNotReadYetNeverHoldUpTheReader) {
  // Each request fails at once, so the answers pile up in front of a plugin
  // that is still writing; the host must go on reading all the same.
  auto plugin = make();
  const std::string request = R"({"method":"http","params":{"url":"ftp://h/x"}})";
  {
    auto [ctx, cancel] = platform::WithTimeout(Context(), kNoDeadlock);
    EXPECT_EQ(resolve(*plugin, "flood:" + std::to_string(kFlood) + ":" + request, ctx), "https://x/flood");
    cancel();
  }
  const std::string got = resolve(*plugin, "tally:" + std::to_string(kFlood));
  ASSERT_TRUE(got.starts_with("https://x/tally ")) << got;
  const json counts = json::parse(got.substr(16));
  int answered = 0;
  for (const auto& [kind, n] : counts.items()) {
    EXPECT_TRUE(kind == kRefused || kind == R"(temporary: ungültige Adresse "ftp://h/x")") << kind;
    answered += n.get<int>();
  }
  EXPECT_EQ(answered, kFlood);
  close(plugin);
}

TEST_F(FloodTest, RequestsPastTheByteBudgetAreRefused) {
  HoldServer server;
  auto plugin = make();
  plugin->RequestBudget = size_t{1} << 20;
  // Three bodies of 300,000 bytes fit into 1 MiB, a fourth does not.
  EXPECT_EQ(resolve(*plugin, "post:10:300000:" + server.URL()), "https://x/flood");
  server.Release();
  EXPECT_EQ(resolve(*plugin, "tally:10"), tally({{"result", 3}, {kRefused, 7}}));
  // With the requests served, their bytes are free again.
  EXPECT_EQ(resolve(*plugin, "post:3:300000:" + server.URL()), "https://x/flood");
  EXPECT_EQ(resolve(*plugin, "tally:13"), tally({{"result", 6}, {kRefused, 7}}));
  close(plugin);
}

}  // namespace
}  // namespace plugins::process
