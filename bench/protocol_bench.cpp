// One http answer line with a 4 MiB binary body (base64, about 5.6 MB on the
// line): written and read by the host's protocol code, and answered by
// spindora. Each run also reports the peak of live heap bytes during one
// operation, as a multiple of the line's size ("peak/line"); the inputs that
// exist before the operation are not counted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>

#include "internal/platform/os/linereader.h"
#include "internal/platform/os/process.h"
#include "internal/platform/text/text.h"
#include "internal/plugins/process/protocol.h"

// Live heap bytes and their high-water mark, for the whole program.
namespace {
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void* counted(size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  const size_t live = g_live.fetch_add(n) + n;
  size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}
void uncounted(void* p) {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - 16;
  g_live.fetch_sub(*static_cast<size_t*>(base));
  std::free(base);
}
}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

using namespace plugins::process;

constexpr size_t kBody = 4 << 20;

std::string randomBytes(size_t n) {
  std::mt19937_64 rng(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

HTTPResult bigResult() {
  return HTTPResult{200,
                    "https://h.example/file.bin",
                    {{"content-type", "application/octet-stream"}},
                    platform::Base64Encode(randomBytes(kBody)),
                    true};
}

// The host's answer line, as the exchange writes it.
std::string answerLine(const HTTPResult& r) { return *EncodeLine(rpcMsg{.ID = "\"g1\"", .Result = Encode(r)}); }

// Runs f once under the heap counter; returns the peak above the start.
template <class F>
size_t peakOf(F&& f) {
  const size_t base = g_live.load();
  g_peak.store(base);
  f();
  return g_peak.load() - base;
}

void report(benchmark::State& state, size_t line, size_t peak) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line));
  state.counters["line_MB"] = static_cast<double>(line) / 1e6;
  state.counters["peak/line"] = static_cast<double>(peak) / static_cast<double>(line);
}

void BM_EncodeHTTPAnswerLine(benchmark::State& state) {
  const HTTPResult r = bigResult();
  size_t line = 0;
  for (auto _ : state) {
    std::string l = answerLine(r);
    line = l.size();
    benchmark::DoNotOptimize(l);
  }
  report(state, line, peakOf([&] { benchmark::DoNotOptimize(answerLine(r)); }));
}
BENCHMARK(BM_EncodeHTTPAnswerLine)->Unit(benchmark::kMillisecond);

void BM_DecodeHTTPAnswerLine(benchmark::State& state) {
  const std::string line = answerLine(bigResult());
  auto decode = [&] {
    auto m = DecodeLine(line);
    HTTPResult r;
    if (!m || !Decode(m->Result, r) || r.Body.size() < kBody) std::abort();
    return r;
  };
  for (auto _ : state) benchmark::DoNotOptimize(decode());
  report(state, line.size(), peakOf([&] { benchmark::DoNotOptimize(decode()); }));
}
BENCHMARK(BM_DecodeHTTPAnswerLine)->Unit(benchmark::kMillisecond);

// With the base64 step of each side, for comparison.
void BM_EncodeHTTPAnswerLineFromBytes(benchmark::State& state) {
  const std::string body = randomBytes(kBody);
  auto encode = [&] {
    return answerLine(
        HTTPResult{200, "u", {{"content-type", "application/octet-stream"}}, platform::Base64Encode(body), true});
  };
  size_t line = 0;
  for (auto _ : state) line = encode().size();
  report(state, line, peakOf([&] { benchmark::DoNotOptimize(encode()); }));
}
BENCHMARK(BM_EncodeHTTPAnswerLineFromBytes)->Unit(benchmark::kMillisecond);

void BM_DecodeHTTPAnswerLineToBytes(benchmark::State& state) {
  const std::string line = answerLine(bigResult());
  auto decode = [&] {
    auto m = DecodeLine(line);
    HTTPResult r;
    if (!m || !Decode(m->Result, r)) std::abort();
    return platform::Base64Decode(r.Body);
  };
  for (auto _ : state) benchmark::DoNotOptimize(decode());
  report(state, line.size(), peakOf([&] { benchmark::DoNotOptimize(decode()); }));
}
BENCHMARK(BM_DecodeHTTPAnswerLineToBytes)->Unit(benchmark::kMillisecond);

// spindora reading the same answer to its http call, through to its answer
// to resolve (the base64 body is no API answer, so it fails, as it must).
// Its peak resident memory is reported once, from /proc.
void BM_SpindoraTakesHTTPAnswerLine(benchmark::State& state) {
  platform::IgnoreSigpipe();
  auto proc = platform::SystemProcessStarter()->Start(platform::Command{.program = SPINDORA_BIN});
  if (!proc) {
    state.SkipWithError(proc.error().Text().c_str());
    return;
  }
  platform::LineReader out((*proc)->Stdout(), 1 << 16, 64 << 20);
  const platform::Context ctx;
  const std::string answer = answerLine(bigResult());
  const std::string rest = answer.substr(answer.find(','));  // after {"id":"g1"
  int n = 0;
  for (auto _ : state) {
    ++n;
    if (!(*proc)->Write(ctx, R"({"id":1,"method":"resolve","params":{"url":"http://h/f/abc"}})"
                             "\n"))
      std::abort();
    if (!out.Next(ctx)) std::abort();  // the http call, g<n>
    if (!(*proc)->Write(ctx, "{\"id\":\"g" + std::to_string(n) + "\"" + rest)) std::abort();
    auto done = out.Next(ctx);
    if (!done || done->text.find("unlesbar") == std::string_view::npos) std::abort();
  }
  std::ifstream status("/proc/" + std::to_string((*proc)->Pid()) + "/status");
  for (std::string l; std::getline(status, l);) {
    if (l.rfind("VmHWM:", 0) == 0) state.counters["VmHWM_MB"] = std::stod(l.substr(6)) / 1024.0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  (void)(*proc)->CloseStdin();
  (void)(*proc)->Wait();
}
BENCHMARK(BM_SpindoraTakesHTTPAnswerLine)->Unit(benchmark::kMillisecond);

}  // namespace
