#include "internal/platform/regex.h"
#include "internal/platform/text.h"
#include "internal/plugins/manifest/manifest.h"

namespace plugins::manifest {

namespace {

const platform::Regex& idPattern() {
  static const platform::Regex re = platform::Regex::Compile(R"(^[a-z0-9][a-z0-9\-]{1,39}$)").value();
  return re;
}

const platform::Regex& versionPattern() {
  static const platform::Regex re = platform::Regex::Compile(R"(^\d{1,4}\.\d{1,4}\.\d{1,4}$)").value();
  return re;
}

const platform::Regex& domainPattern() {
  static const platform::Regex re =
      platform::Regex::Compile(R"(^[a-z0-9][a-z0-9.\-]{0,80}\.[a-z]{2,24}$)").value();
  return re;
}

}  // namespace

platform::Status Manifest::Validate() {
  std::vector<std::string> problems;
  if (!idPattern().MatchString(ID)) problems.emplace_back("id: 2–40 Kleinbuchstaben, Ziffern oder Bindestriche");
  if (platform::TrimSpace(Name).empty() || Name.size() > 60) problems.emplace_back("name: 1–60 Zeichen");
  if (!versionPattern().MatchString(Version)) problems.emplace_back("version: Form 1.2.3");
  if (platform::TrimSpace(Author).empty()) problems.emplace_back("author fehlt");
  if (Domains.empty() || Domains.size() > 50) problems.emplace_back("domains: 1–50 Einträge");
  for (std::string& d : Domains) {
    std::string_view rest = d;
    if (rest.starts_with("www.")) rest.remove_prefix(4);
    d = platform::ToLower(rest);
    if (!domainPattern().MatchString(d)) problems.push_back("domains: ungültig: " + d);
  }
  if (!URLPattern.empty()) {
    if (auto re = platform::Regex::Compile(URLPattern); !re) problems.push_back("urlPattern: " + re.error().Text());
  }
  if (!Accounts.empty() && Accounts != "login" && Accounts != "apikey") {
    problems.emplace_back(R"(accounts: "", "login" oder "apikey")");
  }
  if (Type == "rules") {
    if (!Rules || Rules->Resolve.empty()) {
      problems.emplace_back("rules.resolve fehlt");
    } else if (auto st = Rules->validate(); !st) {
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
  std::string text = problems.front();
  for (size_t i = 1; i < problems.size(); ++i) text += "; " + problems[i];
  return platform::Fail(std::move(text));
}

}  // namespace plugins::manifest
