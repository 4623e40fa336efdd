// Pattern search on a 100 KB page: find-all of links, a match in the first
// kilobyte, a match at the end, and the same find-all on a Latin-1 page
// (invalid UTF-8, searched through a repaired copy). A plain text is checked
// for invalid UTF-8 by every search; a SearchText once, which the *Checked
// cases show beside the check's own cost.

#include <benchmark/benchmark.h>

#include <string>

#include "internal/platform/text/regex.h"

namespace {

std::string page(bool latin1) {
  std::string p = "<html><head><title>Datei</title></head><body>\n";
  for (int i = 0; p.size() < 100 * 1024; ++i) {
    p += "<div class=\"row\"><a href=\"/file/" + std::to_string(i) + "\">Datei " + std::to_string(i) + "</a> ";
    p += latin1 ? "Gr\xf6\xdf"
                  "e"
                : "Gr\xc3\xb6\xc3\x9f"
                  "e";
    p += ": 12 MB</div>\n";
  }
  return p + "<p id=\"end\">Ende</p></body></html>\n";
}

void findAll(benchmark::State& state, bool latin1) {
  const std::string text = page(latin1);
  const platform::Regex re = platform::Regex::Compile(R"re(href="([^"]+)")re").value();
  for (auto _ : state) {
    auto all = re.FindAll(text, 500);
    benchmark::DoNotOptimize(all);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void find(benchmark::State& state, const char* pattern) {
  const std::string text = page(false);
  const platform::Regex re = platform::Regex::Compile(pattern).value();
  for (auto _ : state) {
    auto m = re.Find(text);
    benchmark::DoNotOptimize(m);
  }
}

// A match in the first kilobyte, through a text checked once beforehand.
void BM_RegexFindEarlyChecked(benchmark::State& state) {
  const std::string text = page(false);
  const platform::SearchText checked(text);
  const platform::Regex re = platform::Regex::Compile(R"(<title>([^<]*)</title>)").value();
  for (auto _ : state) {
    auto m = re.Find(checked);
    benchmark::DoNotOptimize(m);
  }
}

// The check itself, once per page: umlauts on every line, or ASCII only.
void BM_RegexCheckPage(benchmark::State& state) {
  std::string text = page(false);
  if (state.range(0) == 1) {
    for (char& c : text)
      if (static_cast<unsigned char>(c) >= 0x80) c = 'o';
  }
  for (auto _ : state) {
    const platform::SearchText checked(text);
    benchmark::DoNotOptimize(checked);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_RegexFindAllLinks(benchmark::State& state) { findAll(state, false); }
void BM_RegexFindAllLinksLatin1(benchmark::State& state) { findAll(state, true); }
void BM_RegexFindEarly(benchmark::State& state) { find(state, R"(<title>([^<]*)</title>)"); }
void BM_RegexFindAtEnd(benchmark::State& state) { find(state, R"re(<p id="end">([^<]*)</p>)re"); }
void BM_RegexMatchStringNone(benchmark::State& state) {
  const std::string text = page(false);
  const platform::Regex re = platform::Regex::Compile(R"(captcha|Wartezeit (\d+))").value();
  for (auto _ : state) benchmark::DoNotOptimize(re.MatchString(text));
}

BENCHMARK(BM_RegexFindAllLinks);
BENCHMARK(BM_RegexFindAllLinksLatin1);
BENCHMARK(BM_RegexFindEarly);
BENCHMARK(BM_RegexFindEarlyChecked);
BENCHMARK(BM_RegexCheckPage)->ArgName("ascii")->Arg(0)->Arg(1);
BENCHMARK(BM_RegexFindAtEnd);
BENCHMARK(BM_RegexMatchStringNone);

}  // namespace
