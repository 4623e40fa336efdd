// The process plugin host under load, against loopback servers:
//  (a) resolves through spindora (one http call each) against the example
//      hoster, one caller and 16 at once, next to the same requests sent
//      directly through the transport;
//  (b) one http request with a 4 MiB binary body, from a server in a child
//      process to the fake plugin's decoded body, with the host's peak memory;
//      the same through spindora, with its peak memory; and the host's share
//      of it alone, step by step;
//  (c) the host's peak memory under two floods: 200 requests with 15 MiB
//      bodies, and 64 answers of 4 MiB to a plugin that does not read them.
//      Run each alone (--benchmark_filter), since the peak is the process's.
// Needs kx-example-hoster, kx_fake_plugin and the spindora-plugin folder of
// the same build (next to this program).

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internal/hosters/client.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/net/http/http.h"
#include "internal/platform/os/linereader.h"
#include "internal/platform/os/process.h"
#include "internal/platform/text/text.h"
#include "internal/plugins/manifest/manifest.h"
#include "internal/plugins/process/plugin.h"
#include "internal/plugins/process/protocol.h"

namespace {

using platform::Context;
using plugins::process::ProcessPlugin;

std::string binDir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string(); }

// The example hoster and spindora, started once for the whole run.
struct SpindoraSetup {
  std::shared_ptr<platform::Process> hoster;
  std::string base;
  std::shared_ptr<ProcessPlugin> plugin;
  hosters::Client client = hosters::NewClient(nullptr);

  SpindoraSetup() {
    platform::IgnoreSigpipe();
    hoster = platform::SystemProcessStarter()
                 ->Start({.program = binDir() + "/kx-example-hoster", .args = {"-wait", "0"}, .dieWithHost = true})
                 .value();
    platform::LineReader lines(hoster->Stdout(), 256, 4096);
    base = std::string(lines.Next(Context()).value().text);
    const std::string dir = binDir() + "/../spindora-plugin";
    auto parsed = plugins::manifest::ParseManifest(platform::ReadFileUpTo(dir + "/plugin.json", 1 << 20).value());
    auto m = std::make_shared<const plugins::manifest::Manifest>(std::move(*parsed.manifest));
    plugin = plugins::process::NewProcessPlugin(m, dir, {}, "1.5.1");
    (void)plugin->Resolve(Context(), client, base + "/f/abc123").value();  // started and greeted
  }
  ~SpindoraSetup() {
    plugin->Close();
    hoster->Kill();
    (void)hoster->Wait();
  }
};

SpindoraSetup& spindora() {
  static auto* s = new SpindoraSetup();
  return *s;
}

// Per-call times of a one-caller run, reported as their median.
void reportMedian(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
  state.counters["median_us"] = us[us.size() / 2];
}

void BM_Direct(benchmark::State& state) {
  auto& s = spindora();
  platform::http::Request req{.url = s.base + "/api/v1/file/abc123"};
  req.headers.Set("Accept", "application/json");
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = platform::http::Do(Context(), req, {});
    if (!r || r->status != 200) state.SkipWithError("request failed");
    if (state.threads() == 1)
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.threads() == 1) reportMedian(state, us);
}
BENCHMARK(BM_Direct)->Threads(1)->Threads(16)->UseRealTime()->MinTime(2.0);

// The same request with what doHTTP adds: a cookie jar, the client's
// 60-second time-out and a context that a stop can cancel.
void BM_DirectAsHost(benchmark::State& state) {
  auto& s = spindora();
  platform::http::Request req{.url = s.base + "/api/v1/file/abc123"};
  req.headers.Set("Accept", "application/json");
  const platform::http::ClientOptions opts{.jar = std::make_shared<platform::http::CookieJar>(),
                                           .timeout = std::chrono::seconds(60)};
  auto [ctx, cancel] = platform::WithCancel(Context());
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = platform::http::Do(ctx, req, opts);
    if (!r || r->status != 200) state.SkipWithError("request failed");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  cancel();
  reportMedian(state, us);
}
BENCHMARK(BM_DirectAsHost)->UseRealTime()->MinTime(2.0);

void BM_ResolveSpindora(benchmark::State& state) {
  auto& s = spindora();
  const std::string link = s.base + "/f/abc123";
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = s.plugin->Resolve(Context(), s.client, link);
    if (!r) state.SkipWithError(r.error().Text().c_str());
    if (state.threads() == 1)
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.threads() == 1) reportMedian(state, us);
}
BENCHMARK(BM_ResolveSpindora)->Threads(1)->Threads(16)->UseRealTime()->MinTime(2.0);

// The fake plugin, started and greeted.
struct FakeSetup {
  std::string dir = platform::MakeTempDir("kx-bench-").value();
  std::shared_ptr<ProcessPlugin> plugin;
  hosters::Client client = hosters::NewClient(nullptr);
  explicit FakeSetup(plugins::process::LogFunc log = {}) {
    std::filesystem::create_symlink(binDir() + "/kx_fake_plugin", dir + "/fake_plugin");
    auto m = std::make_shared<plugins::manifest::Manifest>();
    m->ID = "fake";
    m->Name = "Fake";
    m->Type = "process";
    m->Domains = {"fake.example"};
    m->Run["default"] = {"fake_plugin"};
    plugin = plugins::process::NewProcessPlugin(m, dir, std::move(log), "1.5.1");
    (void)plugin->Resolve(Context(), client, "link:https://h/warm").value();
  }
  ~FakeSetup() {
    plugin->Close();
    (void)platform::RemoveAll(dir);
  }
};

// The exchange alone: a resolve that the fake plugin answers at once,
// without an http call.
void BM_ResolveFakeNoHTTP(benchmark::State& state) {
  static auto* s = new FakeSetup();
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = s->plugin->Resolve(Context(), s->client, "link:https://h/a");
    if (!r) state.SkipWithError(r.error().Text().c_str());
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  reportMedian(state, us);
}
BENCHMARK(BM_ResolveFakeNoHTTP)->UseRealTime()->MinTime(2.0);

// The fake plugin making spindora's http call: the host's share without
// spindora's own work.
void BM_ResolveFakeHTTP(benchmark::State& state) {
  static auto* s = new FakeSetup();
  const std::string link = R"(call:{"method":"http","params":{"headers":{"Accept":"application/json"},"url":")" +
                           spindora().base + R"(/api/v1/file/abc123"}})";
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = s->plugin->Resolve(Context(), s->client, link);
    if (!r) state.SkipWithError(r.error().Text().c_str());
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  reportMedian(state, us);
}
BENCHMARK(BM_ResolveFakeHTTP)->UseRealTime()->MinTime(2.0);

// A server of one 4 MiB binary body in a child process, so that its memory
// is not the host's; forked while the program has no other threads yet.
struct BodyServer {
  pid_t pid = -1;
  int port = 0;
  BodyServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      std::string body(size_t{4} << 20, '\0');
      std::mt19937 rng(7);
      for (auto& c : body) c = static_cast<char>(rng());
      httplib::Server svr;
      svr.Get("/bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
      });
      // The same body as an API answer, for spindora's link /f/big.
      svr.Get("/api/v1/file/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
      });
      // A slow server, so that the host holds many requests at once.
      svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
      svr.Post("/sink", [](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        res.set_content(std::to_string(req.body.size()), "text/plain");
      });
      const int p = svr.bind_to_any_port("127.0.0.1");
      (void)!::write(fds[1], &p, sizeof p);
      svr.listen_after_bind();
      ::_exit(0);
    }
    ::close(fds[1]);
    (void)!::read(fds[0], &port, sizeof port);
    ::close(fds[0]);
  }
  ~BodyServer() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};
BodyServer bodyServer;

long vmHWMKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_FourMiBBody(benchmark::State& state) {
  FakeSetup s;
  const std::string link =
      R"(fetch:{"method":"http","params":{"url":"http://127.0.0.1:)" + std::to_string(bodyServer.port) + R"(/bin"}})";
  const long before = vmHWMKiB();
  for (auto _ : state) {
    auto r = s.plugin->Resolve(Context(), s.client, link);
    if (!r || r->front().Package != std::to_string(4 << 20)) state.SkipWithError("wrong body");
  }
  state.counters["host_VmHWM_MiB"] = static_cast<double>(vmHWMKiB()) / 1024;
  state.counters["VmHWM_before_MiB"] = static_cast<double>(before) / 1024;
}
BENCHMARK(BM_FourMiBBody)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// VmHWM of this program's child of that name, such as the plugin process.
long childVmHWMKiB(const std::string& name) {
  const std::string self = std::to_string(::getpid());
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(e.path() / "status");
    std::string line, comm, ppid;
    long hwm = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) comm = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("PPid:")) ppid = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("VmHWM:")) hwm = std::stol(line.substr(6));
    }
    if (comm == name && ppid == self) return hwm;
  }
  return 0;
}

// The same 4 MiB body end to end through spindora: the host fetches it for
// spindora's API call, spindora decodes the answer line and finds no API
// answer in it (base64), which is its answer to the resolve.
void BM_SpindoraFourMiBBody(benchmark::State& state) {
  auto& s = spindora();
  const std::string link = "http://127.0.0.1:" + std::to_string(bodyServer.port) + "/f/big";
  for (auto _ : state) {
    auto r = s.plugin->Resolve(Context(), s.client, link);
    if (r || r.error().Text() != "Antwort des Hosters unlesbar") state.SkipWithError("wrong outcome");
  }
  state.counters["spindora_VmHWM_MiB"] = static_cast<double>(childVmHWMKiB("spindora")) / 1024;
}
BENCHMARK(BM_SpindoraFourMiBBody)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The host's share of that path alone, its steps as doHTTP and the answer
// take them: the transport, base64, the answer line, and the pipe to a
// child that reads and drops it. Each step's median is a counter.
void BM_FourMiBHostShare(benchmark::State& state) {
  platform::http::Request req{.url = "http://127.0.0.1:" + std::to_string(bodyServer.port) + "/bin"};
  const platform::http::ClientOptions opts{.jar = std::make_shared<platform::http::CookieJar>(),
                                           .timeout = std::chrono::seconds(60)};
  auto sink = platform::SystemProcessStarter()
                  ->Start({.program = "/bin/sh", .args = {"-c", "exec cat >/dev/null"}, .dieWithHost = true})
                  .value();
  std::vector<double> steps[4];
  auto lap = [](auto& t0, std::vector<double>& into) {
    const auto t = std::chrono::steady_clock::now();
    into.push_back(std::chrono::duration<double, std::milli>(t - t0).count());
    t0 = t;
  };
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto resp = platform::http::Do(Context(), req, opts);
    if (!resp || resp->body.size() != size_t{4} << 20) {
      state.SkipWithError("request failed");
      break;
    }
    lap(t0, steps[0]);
    plugins::process::HTTPResult r{.Status = resp->status, .URL = resp->url};
    r.Body = platform::Base64Encode(resp->body, plugins::process::kAnswerHeadRoom);
    std::string().swap(resp->body);
    r.Base64 = true;
    lap(t0, steps[1]);
    auto line = plugins::process::EncodeHTTPAnswer("\"g1\"", std::move(r));
    lap(t0, steps[2]);
    if (!line || !sink->Write(Context(), *line)) state.SkipWithError("write failed");
    lap(t0, steps[3]);
  }
  const char* names[] = {"transport_ms", "base64_ms", "line_ms", "pipe_ms"};
  for (int i = 0; i < 4; ++i) {
    auto& v = steps[i];
    if (v.empty()) continue;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    state.counters[names[i]] = v[v.size() / 2];
  }
  (void)sink->CloseStdin();
  (void)sink->Wait();
}
BENCHMARK(BM_FourMiBHostShare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// 200 http requests with 15 MiB bodies, written by the plugin at once; the
// counters say how many were carried out and how many refused.
void BM_FloodOfBigRequests(benchmark::State& state) {
  FakeSetup s;
  s.plugin->Timeout = std::chrono::minutes(10);
  const std::string sink = "http://127.0.0.1:" + std::to_string(bodyServer.port) + "/sink";
  for (auto _ : state) {
    auto r = s.plugin->Resolve(Context(), s.client, "post:200:" + std::to_string(15 << 20) + ":" + sink);
    if (!r) state.SkipWithError(r.error().Text().c_str());
    auto t = s.plugin->Resolve(Context(), s.client, "tally:200");
    if (!t) {
      state.SkipWithError(t.error().Text().c_str());
      break;
    }
    state.SetLabel(t->front().Package);
  }
  state.counters["host_VmHWM_MiB"] = static_cast<double>(vmHWMKiB()) / 1024;
}
BENCHMARK(BM_FloodOfBigRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// 64 answers of 4 MiB to a plugin that has stopped reading: held until the
// host gives up on the plugin.
void BM_FloodOfUnreadAnswers(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  FakeSetup s([&](std::string_view line) {
    if (line != "Plugin liest seine Eingabe nicht, wird beendet") return;
    std::lock_guard lk(m);
    ended = true;
    cv.notify_all();
  });
  const std::string request =
      R"({"method":"http","params":{"url":"http://127.0.0.1:)" + std::to_string(bodyServer.port) + R"(/bin"}})";
  for (auto _ : state) {
    auto r = s.plugin->Resolve(Context(), s.client, "floodquiet:64:" + request);
    if (!r) state.SkipWithError(r.error().Text().c_str());
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return ended; });
  }
  state.counters["host_VmHWM_MiB"] = static_cast<double>(vmHWMKiB()) / 1024;
}
BENCHMARK(BM_FloodOfUnreadAnswers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// Pieces of the 4 MiB path, for the breakdown: base64, the result's JSON,
// the message line.
void BM_Pieces(benchmark::State& state) {
  std::string body(size_t{4} << 20, '\0');
  std::mt19937 rng(7);
  for (auto& c : body) c = static_cast<char>(rng());
  plugins::process::HTTPResult r{
      .Status = 200, .URL = "http://h/bin", .Body = platform::Base64Encode(body), .Base64 = true};
  std::string enc = plugins::process::Encode(r);
  const auto piece = state.range(0);
  for (auto _ : state) {
    switch (piece) {
      case 0: benchmark::DoNotOptimize(platform::Base64Encode(body)); break;
      case 1: benchmark::DoNotOptimize(plugins::process::Encode(r)); break;
      case 2: benchmark::DoNotOptimize(plugins::process::EncodeLine({.ID = "\"g1\"", .Result = enc})); break;
    }
  }
}
BENCHMARK(BM_Pieces)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
