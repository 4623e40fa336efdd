// The rules engine's own cost per step, against a loopback server: a resolve
// list of ten GET steps on 100 KB pages, each followed by a match, minus the
// same ten requests sent straight through the transport on the same kept-alive
// connection; and the connections a run opens (one per host).

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/hosters/client.h"
#include "internal/platform/net/http/http.h"
#include "internal/platform/net/http/http_testing.h"
#include "internal/plugins/rules/plugin.h"
#include "internal/plugins/rules/request.h"

namespace {

using Clock = std::chrono::steady_clock;

// 100 KB of markup, so that a search has tags to look at, not a lone byte.
std::string htmlPage() {
  std::string page;
  for (int i = 0; page.size() < (100 << 10); ++i) {
    page += "<div class=\"row\"><a href=\"/item/" + std::to_string(i) + "\">Item " + std::to_string(i) + "</a></div>\n";
  }
  page.resize(100 << 10);
  return page;
}

class Server {
 public:
  Server() {
    const std::string page = htmlPage();
    early_ = page;
    early_.replace(500, 22, "<a id=\"dl\" href=\"f42\">");
    late_ = page;
    late_.replace(late_.size() - 100, 22, "<a id=\"dl\" href=\"f42\">");
    svr_.set_keep_alive_max_count(1000000);
    svr_.set_keep_alive_timeout(60);
    svr_.set_tcp_nodelay(true);
    svr_.Get(R"(/(early|late)/\d+)", [this](const httplib::Request& r, httplib::Response& w) {
      {
        std::lock_guard lk(mu_);
        peers_.insert(r.remote_port);
      }
      // Not text: the server would spend a millisecond on gzip per page.
      w.set_content(r.matches[1] == "early" ? early_ : late_, "application/octet-stream");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~Server() {
    svr_.stop();
    thread_.join();
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  size_t TakeConnections() {
    std::lock_guard lk(mu_);
    const size_t n = peers_.size();
    peers_.clear();
    return n;
  }

 private:
  httplib::Server svr_;
  std::string early_, late_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;  // guards peers_
  std::set<int> peers_;
};

std::shared_ptr<plugins::manifest::Manifest> manifestFor(const std::vector<std::string>& origins,
                                                         const std::string& where, int steps) {
  std::string list = "[";
  for (const auto& origin : origins) {
    for (int i = 0; i < steps; ++i) {
      list += R"({"get":")" + origin + "/" + where + "/" + std::to_string(i) + R"("},)";
      list += R"j({"match":"<a id=\"dl\" href=\"(?P<file>\\w+)\">"},)j";
    }
  }
  list += R"({"result":{"url":"/{file}"}}])";
  auto parsed = plugins::manifest::ParseManifest(
      R"({"id":"bench","name":"Bench","version":"1.0.0","author":"k","type":"rules","domains":["host.example"],"rules":{"resolve":)" +
      list + "}}");
  if (!parsed.manifest || !parsed.status) {
    fprintf(stderr, "manifest: %s\n", parsed.status.error().Text().c_str());
    std::abort();
  }
  return std::make_shared<plugins::manifest::Manifest>(std::move(*parsed.manifest));
}

hosters::Client clientWith(std::shared_ptr<platform::http::Transport> t) {
  hosters::Client c = hosters::NewClient(nullptr);
  auto http = std::make_shared<hosters::HTTPSettings>(*c.HTTP);
  http->Transport = std::move(t);
  c.HTTP = http;
  return c;
}

// Times the calling thread went to sleep (waited for another thread) so far.
double threadSleeps() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return static_cast<double>(ru.ru_nvcsw);
}

// CPU time of the calling thread: the transport's own thread is not in it.
double threadCPUNanos() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Time per step of the engine alone, side by side with the transport: each
// iteration runs the resolve list, the same ten requests straight through
// the transport's RoundTrip on the same kept-alive connection, and the same
// requests through the HTTP client (Do, with a cookie jar and the client's
// time-out), in an order that turns with every iteration so that none of
// them always follows the other. The counters are medians over the
// iterations, per step: the resolve list over the direct requests, in real
// time and in the CPU time of the calling thread, and the HTTP client's
// share of it. Arguments: the match near the start or at the end of the
// page; the client's per-request time-out off or 60 s (the default).
void BM_EngineCostPerStep(benchmark::State& state) {
  static Server srv;
  const std::string where = state.range(0) == 0 ? "early" : "late";
  constexpr int kSteps = 10;
  auto transport = platform::http::NewTransport();
  hosters::Client client = clientWith(transport);
  std::const_pointer_cast<hosters::HTTPSettings>(client.HTTP)->Timeout = std::chrono::seconds(state.range(1));
  auto plugin = plugins::rules::NewRulesPlugin(manifestFor({srv.Origin()}, where, kSteps), nullptr);
  std::vector<platform::http::Request> direct;
  for (int i = 0; i < kSteps; ++i) {
    platform::http::Request req;
    req.url = srv.Origin() + "/" + where + "/" + std::to_string(i);
    req.headers.Set("User-Agent", client.UA);
    direct.push_back(std::move(req));
  }
  platform::http::ClientOptions opts;
  opts.transport = transport;
  opts.timeout = client.HTTP->Timeout;
  const platform::Context ctx;
  struct Timing {
    double real = 0, cpu = 0, sleeps = 0;
  };
  const auto timed = [](auto&& f) {
    const auto t0 = Clock::now();
    const double c0 = threadCPUNanos(), s0 = threadSleeps();
    f();
    return Timing{std::chrono::duration<double, std::nano>(Clock::now() - t0).count(), threadCPUNanos() - c0,
                  threadSleeps() - s0};
  };
  const auto resolve = [&] {
    auto links = plugin->Resolve(ctx, client, "https://host.example/f/1");
    if (!links) state.SkipWithError(links.error().Text().c_str());
  };
  const auto roundTrips = [&] {
    for (const auto& req : direct) {
      auto resp = transport->RoundTrip(ctx, req, platform::http::kMaxBody);
      if (!resp || resp->body.size() != 100 << 10) state.SkipWithError("direct request failed");
    }
  };
  const auto throughClient = [&] {
    opts.jar = std::make_shared<platform::http::CookieJar>();
    for (const auto& req : direct) {
      auto resp = platform::http::Do(ctx, req, opts);
      if (!resp || resp->body.size() != 100 << 10) state.SkipWithError("request through the client failed");
    }
  };
  std::vector<double> step, stepCPU, clientShare, perRequest, sleeps, directSleeps;
  int turn = 0;
  for (auto _ : state) {
    Timing r, d, c;
    switch (turn++ % 3) {
      case 0: r = timed(resolve), d = timed(roundTrips), c = timed(throughClient); break;
      case 1: d = timed(roundTrips), c = timed(throughClient), r = timed(resolve); break;
      default: c = timed(throughClient), r = timed(resolve), d = timed(roundTrips); break;
    }
    step.push_back((r.real - d.real) / kSteps / 1e3);
    stepCPU.push_back((r.cpu - d.cpu) / kSteps / 1e3);
    clientShare.push_back((c.real - d.real) / kSteps / 1e3);
    perRequest.push_back(d.real / kSteps / 1e3);
    sleeps.push_back(r.sleeps / kSteps);
    directSleeps.push_back(d.sleeps / kSteps);
  }
  state.counters["engine_us_per_step"] = median(step);
  state.counters["engine_cpu_us_per_step"] = median(stepCPU);
  state.counters["client_us_per_step"] = median(clientShare);
  state.counters["direct_us_per_request"] = median(perRequest);
  state.counters["sleeps_per_step"] = median(sleeps);
  state.counters["sleeps_per_request"] = median(directSleeps);
  state.counters["connections"] = static_cast<double>(srv.TakeConnections());
}
BENCHMARK(BM_EngineCostPerStep)
    ->ArgsProduct({{0, 1}, {0, 60}})
    ->ArgNames({"match_at_end", "timeout_s"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Kept-alive RoundTrips, each after some of the caller's own work (a spin,
// standing for what an engine does between two requests), timed alone; the
// amounts of work take turns, so that the machine's drift meets them all.
// The medians show what a pause costs the threads that wait for the next
// request (the transport's, the server's), beyond the work itself.
void BM_RoundTripAfterWork(benchmark::State& state) {
  static Server srv;
  auto transport = platform::http::NewTransport();
  platform::http::Request req;
  req.url = srv.Origin() + "/early/0";
  const platform::Context ctx;
  constexpr int kWork[] = {0, 10, 20, 40, 80, 200};
  std::vector<double> times[std::size(kWork)];
  size_t turn = 0;
  for (auto _ : state) {
    const size_t k = turn++ % std::size(kWork);
    for (const auto end = Clock::now() + std::chrono::microseconds(kWork[k]); Clock::now() < end;) {
    }
    const auto t0 = Clock::now();
    auto resp = transport->RoundTrip(ctx, req, platform::http::kMaxBody);
    times[k].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!resp) state.SkipWithError(resp.error().Text().c_str());
  }
  for (size_t k = 0; k < std::size(kWork); ++k) {
    state.counters["after_" + std::to_string(kWork[k]) + "us"] = median(times[k]);
  }
}
BENCHMARK(BM_RoundTripAfterWork)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same list on an in-memory transport: the engine's work without the
// network, the HTTP client's own loop (cookies, redirect rules) included.
void BM_EngineInMemory(benchmark::State& state) {
  std::string page = htmlPage();
  page.replace(state.range(0) == 0 ? 500 : page.size() - 100, 22, "<a id=\"dl\" href=\"f42\">");
  auto transport = std::make_shared<platform::http::FakeTransport>(
      [&](const platform::Context&, const platform::http::Request&) -> platform::Result<platform::http::Response> {
        return platform::http::FakeResponse(200, page);
      });
  hosters::Client client = clientWith(transport);
  std::const_pointer_cast<hosters::HTTPSettings>(client.HTTP)->Timeout = std::chrono::seconds(state.range(1));
  auto plugin = plugins::rules::NewRulesPlugin(manifestFor({"http://h.example"}, "early", 10), nullptr);
  for (auto _ : state) {
    auto links = plugin->Resolve({}, client, "https://host.example/f/1");
    if (!links) state.SkipWithError(links.error().Text().c_str());
  }
  state.counters["us_per_step"] = benchmark::Counter(10 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineInMemory)
    ->ArgsProduct({{0, 1}, {0, 60}})
    ->ArgNames({"match_at_end", "timeout_s"})
    ->Unit(benchmark::kMicrosecond);

// The form reader on a hostile 4 MiB page: 100,000 forms, the wanted one last.
void BM_FormFieldsManyForms(benchmark::State& state) {
  std::string page;
  int n = 0;
  for (; page.size() < (4 << 20) - 64; ++n)
    page += "<form><input name=\"op\" value=\"" + std::to_string(n) + "\"></form>";
  const std::string selector = "op=" + std::to_string(n - 1);
  for (auto _ : state) {
    auto fields = plugins::rules::formFields(page, selector);
    if (!fields) state.SkipWithError("no form");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
  state.counters["forms"] = n;
}
BENCHMARK(BM_FormFieldsManyForms)->Unit(benchmark::kMillisecond);

// A fresh connection pool per run, ten steps against each of two hosts.
void BM_ConnectionsPerRun(benchmark::State& state) {
  static Server a, b;
  auto manifest = manifestFor({a.Origin(), b.Origin()}, "early", 10);
  auto plugin = plugins::rules::NewRulesPlugin(manifest, nullptr);
  size_t connections = 0;
  a.TakeConnections();
  b.TakeConnections();
  for (auto _ : state) {
    const hosters::Client client = clientWith(platform::http::NewTransport());
    auto links = plugin->Resolve({}, client, "https://host.example/f/1");
    if (!links) state.SkipWithError(links.error().Text().c_str());
    connections += a.TakeConnections() + b.TakeConnections();
  }
  state.counters["connections_per_run"] = static_cast<double>(connections) / static_cast<double>(state.iterations());
  state.counters["hosts"] = 2;
}
BENCHMARK(BM_ConnectionsPerRun)->Unit(benchmark::kMillisecond);

}  // namespace
