#include <benchmark/benchmark.h>

#include <string>

#include "internal/platform/text/html.h"

namespace {

// A hoster page: markup and text with a reference every few dozen bytes, in
// the mix such pages carry (common names, legacy names without ';', numeric
// references, stray ampersands in query strings).
std::string makePage(size_t size) {
  static const char* const kChunks[] = {
      "<td class=\"name\">Datei&nbsp;herunterladen &amp; teilen</td>\n",
      "<a href=\"/get?id=42&amp;token=abc&amp;t=1\">Gr&ouml;&szlig;e: 1,5&nbsp;GB</a>\n",
      "<p>&quot;Beispiel&quot; &ndash; &#8222;Zitat&#8220; &copy 2024 &hellip;</p>\n",
      "<span title=\"a&b\">&#x1F4E6; &#128; &lt;div&gt; &eacute;t&eacute; &not valid</span>\n",
      "<div>plain text without any reference in it, just to keep some runs long</div>\n",
  };
  std::string page;
  page.reserve(size + 128);
  for (size_t i = 0; page.size() < size; ++i) page += kChunks[i % std::size(kChunks)];
  page.resize(size);
  return page;
}

void BM_UnescapeHTMLPage(benchmark::State& state) {
  const std::string page = makePage(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(platform::UnescapeHTML(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_UnescapeHTMLPage);

// Nothing but references: the worst case for the name lookup.
void BM_UnescapeHTMLDense(benchmark::State& state) {
  std::string page;
  while (page.size() < (1 << 20)) page += "&amp;&lt;&gt;&quot;&nbsp;&eacute;&notin;&not&#233;&#xE9;&rarr;";
  for (auto _ : state) benchmark::DoNotOptimize(platform::UnescapeHTML(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_UnescapeHTMLDense);

}  // namespace
