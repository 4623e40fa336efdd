/*
 * Checks a plugin manifest and gathers the problems it finds into one failure text, so that they
 * can be corrected together. Fixed forms go through the small helpers above Validate, while a
 * urlPattern is compiled just to learn whether it compiles. Type decides which of Rules and Run
 * has to be present and which has to be absent. Validate also writes the domains back in
 * normalised form, so it changes the manifest even when it fails.
 */
#include <algorithm>
#include <string_view>

#include "internal/platform/text/regex.h"
#include "internal/platform/text/text.h"
#include "internal/plugins/manifest/manifest.h"

namespace plugins::manifest {

namespace {

// The fixed forms are checked by hand: compiling them as patterns took most
// of the time that `check` needs.
bool lowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// ^[a-z0-9][a-z0-9\-]{1,39}$
bool validID(std::string_view s) {
  // The length test runs first, so s[0] exists; 2 to 40 is the one leading character plus the 1 to
  // 39 that follow it.
  if (s.size() < 2 || s.size() > 40 || !lowerOrDigit(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return lowerOrDigit(c) || c == '-'; });
}

// ^\d{1,4}\.\d{1,4}\.\d{1,4}$
bool validVersion(std::string_view s) {
  for (int part = 0; part < 3; ++part) {
    size_t n = 0;
    while (n < s.size() && digit(s[n])) ++n;
    // Leading zeros pass, as in "007.1.0", but "12345.0.0" has n = 5 and fails.
    if (n < 1 || n > 4) return false;
    s.remove_prefix(n);
    if (part < 2) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
  }
  // Anything after the third number is refused: "1.2.3-beta" leaves "-beta" here.
  return s.empty();
}

// ^[a-z0-9][a-z0-9.\-]{0,80}\.[a-z]{2,24}$: the dot before the letters can
// only be the last one.
bool validDomain(std::string_view s) {
  const size_t dot = s.rfind('.');
  // The dot's index is the length of the part before it: one first character plus up to 80 more
  // gives 1 to 81. The lower bound also guarantees that rest[0] exists below.
  if (dot == std::string_view::npos || dot < 1 || dot > 81) return false;
  const std::string_view top = s.substr(dot + 1), rest = s.substr(0, dot);
  if (top.size() < 2 || top.size() > 24) return false;
  if (!std::all_of(top.begin(), top.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return false;
  if (!lowerOrDigit(rest[0])) return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return lowerOrDigit(c) || c == '.' || c == '-'; });
}

}  // namespace

platform::Status Manifest::Validate() {
  std::vector<std::string> problems;
  if (!validID(ID)) problems.emplace_back("id: 2–40 Kleinbuchstaben, Ziffern oder Bindestriche");
  if (platform::TrimSpace(Name).empty() || Name.size() > 60) problems.emplace_back("name: 1–60 Zeichen");
  if (!validVersion(Version)) problems.emplace_back("version: Form 1.2.3");
  if (platform::TrimSpace(Author).empty()) problems.emplace_back("author fehlt");
  if (Domains.empty() || Domains.size() > 50) problems.emplace_back("domains: 1–50 Einträge");
  for (std::string& d : Domains) {
    std::string_view rest = d;
    if (rest.starts_with("www.")) rest.remove_prefix(4);
    d = platform::ToLower(rest);
    if (!validDomain(d)) problems.push_back("domains: ungültig: " + d);
  }
  if (!URLPattern.empty()) {
    if (auto re = platform::Regex::Compile(URLPattern); !re) problems.push_back("urlPattern: " + re.error().Text());
  }
  if (!Accounts.empty() && Accounts != "login" && Accounts != "apikey") {
    problems.emplace_back(R"(accounts: "", "login" oder "apikey")");
  }
  if (Type == "rules") {
    // The order matters: Rules is tested before it is dereferenced, and the steps are checked only
    // when there is something to resolve.
    if (!Rules || Rules->Resolve.empty()) {
      problems.emplace_back("rules.resolve fehlt");
    } else if (auto st = Rules->validate(); !st) {
      // Rules->validate stops at its first problem, so the step lists add at most one entry here.
      problems.push_back(st.error().Text());
    }
    if (!Run.empty()) problems.emplace_back("run gehört nur zu type process");
  } else if (Type == "process") {
    if (Run.empty()) problems.emplace_back(R"(run fehlt (z. B. {"windows-amd64": ["bin/plugin.exe"]}))");
    for (const auto& [key, argv] : Run) {
      if (argv.empty()) problems.push_back("run." + key + " ist leer");
    }
    if (Rules) problems.emplace_back("rules gehört nur zu type rules");
  } else {
    problems.emplace_back(R"(type: "rules" oder "process")");
  }
  if (problems.empty()) return {};
  // The first entry goes in without a separator; front() needs the early return above, since it is
  // undefined on an empty vector.
  std::string text = problems.front();
  for (size_t i = 1; i < problems.size(); ++i) text += "; " + problems[i];
  return platform::Fail(std::move(text));
}

}  // namespace plugins::manifest
