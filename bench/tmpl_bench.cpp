// Template expansion: five placeholders with two filters each.

#include <benchmark/benchmark.h>

#include "internal/plugins/rules/run.h"

namespace {

void BM_TmplFivePlaceholders(benchmark::State& state) {
  plugins::run r;
  r.vars.set("host", "files.example:8080");
  r.vars.set("id", "  AbC123  ");
  r.vars.set("name", "Mein Urlaub 2026 & Co.zip");
  r.vars.set("token", "eyJhbGciOi\"JIUzI1NiJ9");
  r.vars.set("page", "&lt;b&gt;Größe&lt;/b&gt;");
  const std::string tmpl =
      "https://{host|trim|lower}/api/file?id={id|trim|urlenc}&name={name|trim|urlenc}"
      "&t={token|json|urlenc}&p={page|html|lower}";
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = r.tmpl(tmpl);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["placeholders/s"] = benchmark::Counter(5.0 * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
  state.counters["ns/placeholder"] = benchmark::Counter(
      5.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_TmplFivePlaceholders);

}  // namespace

