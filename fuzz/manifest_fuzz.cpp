// Feeds arbitrary bytes to ParseManifest and checks what a valid result
// promises; also runs the manifest's own link pattern over the input, which
// exercises the find-all and replace loops on hostile text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/text/regex.h"
#include "internal/plugins/manifest/manifest.h"

namespace {

// Aborts rather than returning an error, because an abort is what the fuzzer records as a finding;
// unlike assert it also stays active under NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

// `groups` leaves out the whole match, so a pattern with 2 groups must give 3 spans per match, the
// whole match at index 0.
void checkMatches(std::string_view text, const std::vector<platform::Regex::Match>& ms, int groups) {
  int prev_end = 0;
  for (const auto& m : ms) {
    check(static_cast<int>(m.size()) == groups + 1);
    // Matches come in text order without overlap; an empty one may start exactly where the
    // previous one ended.
    check(m[0].first >= prev_end && m[0].first <= m[0].second && m[0].second <= static_cast<int>(text.size()));
    // A group that took no part is -1 at both ends; a pair with only one end set fails.
    for (const auto& [b, e] : m)
      check((b == -1 && e == -1) || (0 <= b && b <= e && e <= static_cast<int>(text.size())));
    prev_end = m[0].second;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [m, status] = plugins::manifest::ParseManifest(text);
  if (!m) {
    // Without a manifest there must be an error, and its text must name the file.
    check(!status.has_value());
    check(status.error().Text().starts_with("plugin.json: "));
    return 0;
  }
  // Reading is deterministic, errors included.
  auto [m2, status2] = plugins::manifest::ParseManifest(text);
  check(m2 && m2->Domains == m->Domains && m2->ID == m->ID);
  check(platform::ErrorText(status2) == platform::ErrorText(status));

  // A manifest can also come back together with an error; its content is then held to nothing
  // beyond the repeatability above.
  if (status.has_value()) {
    check(!m->Domains.empty() && m->Domains.size() <= 50);
    check(m->Service() == m->Domains.front());
    check(m->Type == "rules" || m->Type == "process");
    if (m->Type == "rules") {
      check(m->Rules && !m->Rules->Resolve.empty() && m->Run.empty());
      for (const auto& s : m->Rules->Resolve) check(!s.kind().empty());
      for (const auto& s : m->Rules->Login) check(!s.kind().empty());
    } else {
      check(!m->Rules && !m->Run.empty());
    }
    if (!m->URLPattern.empty()) {
      // An accepted manifest must carry a pattern that compiles.
      auto re = platform::Regex::Compile(m->URLPattern);
      check(re.has_value());
      const auto all = re->FindAll(text, 64);
      checkMatches(text, all, re->NumGroups());
      size_t n = 0;
      (void)re->ReplaceAll(text.substr(0, 512), [&](std::string_view, const platform::Regex::Match&) {
        ++n;
        return std::string("x");
      });
    }
  }
  return 0;
}
