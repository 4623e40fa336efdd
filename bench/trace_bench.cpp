// What the trace of a test run costs when it is on: per rules step (ten GET
// steps on 100 KB pages, each followed by a match), per http request of a
// process plugin (its two message lines and the HAR entry), both on an
// in-memory transport so that the trace's own work is what differs; and the
// peak memory of a run over ten 4 MiB pages, which must not hold them all.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "internal/hosters/client.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/net/http/http_testing.h"
#include "internal/plugins/rules/plugin.h"
#include "internal/trace/trace.h"

namespace {

std::string htmlPage(size_t size) {
  std::string page;
  for (int i = 0; page.size() < size; ++i) {
    page += "<div class=\"row\"><a href=\"/item/" + std::to_string(i) + "\">Item " + std::to_string(i) + "</a></div>\n";
  }
  page.resize(size);
  page.replace(page.size() - 100, 22, "<a id=\"dl\" href=\"f42\">");
  return page;
}

std::shared_ptr<plugins::manifest::Manifest> manifest(int steps) {
  std::string list = "[";
  for (int i = 0; i < steps; ++i) {
    list += R"({"get":"http://h.example/p/)" + std::to_string(i) + R"("},)";
    list += R"j({"match":"<a id=\"dl\" href=\"(?P<file>\\w+)\">"},)j";
  }
  list += R"({"result":{"url":"/{file}"}}])";
  auto parsed = plugins::manifest::ParseManifest(
      R"({"id":"bench","name":"Bench","version":"1.0.0","author":"k","type":"rules","domains":["h.example"],"rules":{"resolve":)" +
      list + "}}");
  if (!parsed.manifest) std::abort();
  return std::make_shared<plugins::manifest::Manifest>(std::move(*parsed.manifest));
}

hosters::Client clientWith(std::shared_ptr<platform::http::Transport> t) {
  hosters::Client c = hosters::NewClient(nullptr);
  auto http = std::make_shared<hosters::HTTPSettings>(*c.HTTP);
  http->Transport = std::move(t);
  c.HTTP = http;
  return c;
}

std::shared_ptr<platform::http::Transport> pages(size_t size) {
  return std::make_shared<platform::http::FakeTransport>(
      [page = htmlPage(size)](const platform::Context&,
                              const platform::http::Request&) -> platform::Result<platform::http::Response> {
        return platform::http::FakeResponse(200, page, {{"Content-Type", "text/html; charset=utf-8"}});
      });
}

struct folder {
  folder() : path(platform::MakeTempDir("kx-trace-bench-").value()) {}
  ~folder() { (void)platform::RemoveAll(path); }
  std::string path;
};

// One resolve of a 21-step list per iteration; with the trace, a new trace
// folder each time (made outside the timing), result and report included.
void BM_RulesStep(benchmark::State& state) {
  constexpr int kSteps = 10;
  const bool traced = state.range(0) != 0;
  auto m = manifest(kSteps);
  auto transport = pages(100 << 10);
  folder tmp;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto plugin = plugins::rules::NewRulesPlugin(m, nullptr);
    hosters::Client client = clientWith(transport);
    std::shared_ptr<trace::Trace> t;
    if (traced) {
      t = trace::Trace::Open(tmp.path + "/" + std::to_string(run++)).value();
      (void)t->Begin(*m, "https://h.example/f/1", {}, "1.5.1");
      plugin->observer = t;
      client = clientWith(t->Wrap(transport));
    }
    state.ResumeTiming();
    auto links = plugin->Resolve({}, client, "https://h.example/f/1");
    if (t) t->Finish({.status = 0, .ms = 1, .links = links ? &*links : nullptr});
    if (!links) state.SkipWithError(links.error().Text().c_str());
    state.PauseTiming();
    t.reset();
    (void)platform::RemoveAll(tmp.path + "/" + std::to_string(run - 1));
    state.ResumeTiming();
  }
  state.counters["us_per_step"] = benchmark::Counter(2 * kSteps * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RulesStep)->Arg(0)->Arg(1)->ArgName("trace")->Unit(benchmark::kMicrosecond);

// A plugin's http request as the host sees it with the trace on: the request
// line, the exchange through the recording transport, the answer line with
// the 100 KB body; without the trace only the exchange.
void BM_PluginHTTP(benchmark::State& state) {
  const bool traced = state.range(0) != 0;
  auto transport = pages(100 << 10);
  folder tmp;
  auto m = manifest(1);
  m->Type = "process";
  std::shared_ptr<trace::Trace> t;
  std::shared_ptr<platform::http::Transport> use = transport;
  if (traced) {
    t = trace::Trace::Open(tmp.path + "/t").value();
    (void)t->Begin(*m, "https://h.example/f/1", {}, "1.5.1");
    use = t->Wrap(transport);
  }
  const std::string request =
      R"({"id":"g1","method":"http","params":{"method":"GET","url":"http://h.example/api/1","headers":{"Accept":"text/html"}}})";
  std::string answer =
      R"({"id":"g1","result":{"status":200,"url":"http://h.example/api/1","headers":{"content-type":"text/html"},"body":")";
  answer += htmlPage(100 << 10);
  std::erase(answer, '"');
  answer.insert(0, R"({"id":"g1","result":{"status":200,"body":")");
  answer += "\"}}\n";
  platform::http::Request req;
  req.url = "http://h.example/api/1";
  const platform::Context ctx;
  int64_t n = 0;
  for (auto _ : state) {
    if (t) {
      t->Received(request);
      t->HTTPRequest("\"g1\"");
    }
    auto resp = use->RoundTrip(ctx, req, platform::http::kMaxBody);
    if (t) t->Sent(answer);
    if (!resp) state.SkipWithError("request failed");
    // A long run would fill the disk: start a new trace now and then.
    if (t && ++n % 2000 == 0) {
      state.PauseTiming();
      t.reset();
      (void)platform::RemoveAll(tmp.path + "/t");
      t = trace::Trace::Open(tmp.path + "/t").value();
      (void)t->Begin(*m, "https://h.example/f/1", {}, "1.5.1");
      use = t->Wrap(transport);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_PluginHTTP)->Arg(0)->Arg(1)->ArgName("trace")->Unit(benchmark::kMicrosecond);

long maxRSSKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Ten 4 MiB pages, without or with the trace: the peak memory of the
// process. Run each case in a process of its own (--benchmark_filter), since
// the peak only grows.
void BM_TenPagesPeakMemory(benchmark::State& state) {
  const bool traced = state.range(0) != 0;
  auto m = manifest(10);
  auto transport = pages(platform::http::kMaxBody);
  folder tmp;
  for (auto _ : state) {
    auto plugin = plugins::rules::NewRulesPlugin(m, nullptr);
    hosters::Client client = clientWith(transport);
    std::shared_ptr<trace::Trace> t;
    if (traced) {
      t = trace::Trace::Open(tmp.path + "/t").value();
      (void)t->Begin(*m, "https://h.example/f/1", {}, "1.5.1");
      plugin->observer = t;
      client = clientWith(t->Wrap(transport));
    }
    auto links = plugin->Resolve({}, client, "https://h.example/f/1");
    if (t) t->Finish({.status = 0, .ms = 1, .links = links ? &*links : nullptr});
    if (!links) state.SkipWithError(links.error().Text().c_str());
  }
  state.counters["peak_MiB"] = static_cast<double>(maxRSSKiB()) / 1024;
  if (traced) {
    state.counters["har_MiB"] = static_cast<double>(std::filesystem::file_size(tmp.path + "/t/trace.har")) / (1 << 20);
    state.counters["report_MiB"] =
        static_cast<double>(std::filesystem::file_size(tmp.path + "/t/report.html")) / (1 << 20);
  }
}
BENCHMARK(BM_TenPagesPeakMemory)->Arg(0)->Arg(1)->ArgName("trace")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
