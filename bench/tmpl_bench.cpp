// Template expansion: five placeholders with two filters each, a text without
// placeholders, and a JSON-like text whose braces are no placeholders.

#include <benchmark/benchmark.h>

#include "internal/plugins/rules/run.h"

namespace {

// Both counters start from the same total, so 5 placeholders over 1,000 iterations count as 5,000.
// kIsRate divides that by the measured time, and kInvert turns the quotient over into time per
// placeholder.
void report(benchmark::State& state, double placeholders) {
  // A text without placeholders has no such rate, and the inverted counter would divide by zero.
  if (placeholders == 0) return;
  state.counters["placeholders/s"] =
      benchmark::Counter(placeholders * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ns/placeholder"] = benchmark::Counter(placeholders * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The values give the filters something to change: outer spaces for trim, capitals for lower, a
// quote for json, entities and non-ASCII letters for html, and spaces and an ampersand for urlenc.
plugins::rules::run sampleRun() {
  plugins::rules::run r;
  r.vars.set("host", "files.example:8080");
  r.vars.set("id", "  AbC123  ");
  r.vars.set("name", "Mein Urlaub 2026 & Co.zip");
  r.vars.set("token", "eyJhbGciOi\"JIUzI1NiJ9");
  r.vars.set("page", "&lt;b&gt;Größe&lt;/b&gt;");
  return r;
}

void run(benchmark::State& state, const std::string& tmpl, double placeholders) {
  plugins::rules::run r = sampleRun();
  for (auto _ : state) {
    r.textLeft = plugins::rules::kMaxStepText;  // renewed for every step
    auto out = r.tmpl(tmpl);
    // Keeps the compiler from dropping an expansion whose result nobody reads.
    benchmark::DoNotOptimize(out);
  }
  // Throughput counts the template's own length, not that of the expanded text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tmpl.size()));
  report(state, placeholders);
}

void BM_TmplFivePlaceholders(benchmark::State& state) {
  run(state,
      "https://{host|trim|lower}/api/file?id={id|trim|urlenc}&name={name|trim|urlenc}"
      "&t={token|json|urlenc}&p={page|html|lower}",
      5);
}
BENCHMARK(BM_TmplFivePlaceholders);

void BM_TmplNoPlaceholder(benchmark::State& state) {
  run(state, "https://files.example/api/v2/file/info?lang=de&format=json&fields=name,size,md5", 0);
}
BENCHMARK(BM_TmplNoPlaceholder);

void BM_TmplJSONLikeText(benchmark::State& state) {
  // The 1 stands for {id|trim}, the one placeholder in this text.
  run(state, R"({"a": {"b": [1, 2, {"c": "{ not one }"}]}, "id": "{id|trim}", "d": {}})", 1);
}
BENCHMARK(BM_TmplJSONLikeText);

}  // namespace
