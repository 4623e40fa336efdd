/*
 * Checks the step lists of a rules plugin and stops at the first problem. Rules::validate passes
 * login and then resolve to checkList, which uses Step::kind to make sure that a step has exactly
 * one action before it looks at patterns, result and condition. Messages name the list and the
 * step's index, counted from 0.
 */
#include <array>

#include <fmt/format.h>

#include "internal/platform/text/regex.h"
#include "internal/plugins/manifest/manifest.h"

namespace plugins::manifest {

// Names the step's action by testing which fields are filled; "" stands both for no action and for
// several, so callers can't tell the two apart.
std::string Step::kind() const {
  const std::array<std::pair<const char*, bool>, 9> actions = {{
      {"get", !Get.empty()},
      {"post", !Post.empty()},
      {"match", !Match.empty()},
      {"fail", !Fail.empty()},
      {"browser", !Browser.empty()},
      {"wait", !Wait.empty()},
      {"extract", !Extract.empty()},
      {"set", !Set.empty()},
      {"result", Result.has_value()},
  }};
  const char* found = nullptr;
  for (const auto& [name, present] : actions) {
    if (!present) continue;
    // A second action makes the step ambiguous: with Get and Match both filled, the loop ends
    // here.
    if (found != nullptr) return "";
    found = name;
  }
  return found != nullptr ? found : "";
}

namespace {

bool validIf(std::string_view cond) {
  if (cond.empty() || cond == "account" || cond == "!account") return true;
  // Just one "!" is removed: "!var:x" becomes "var:x" and passes, "!!var:x" doesn't.
  if (cond.starts_with('!')) cond.remove_prefix(1);
  return cond.starts_with("var:");
}

// The first problem of one list, or "".
std::string checkList(std::string_view list, const std::vector<Step>& steps) {
  bool has_result = false;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.kind().empty()) {
      return fmt::format(
          "rules.{}[{}]: genau eine Aktion pro Schritt (get, post, match, fail, browser, wait, extract, set, result)",
          list, i);
    }
    // After the kind check at most one of these three is filled.
    for (const std::string* pattern : {&s.Match, &s.Fail, &s.Browser}) {
      if (pattern->empty()) continue;
      if (auto re = platform::Regex::Compile(*pattern); !re) {
        return fmt::format("rules.{}[{}]: Muster: {}", list, i, re.error().Text());
      }
    }
    if (s.Result) {
      if (!s.Result->Each.empty()) {
        if (auto re = platform::Regex::Compile(s.Result->Each); !re) {
          return fmt::format("rules.{}[{}]: each: {}", list, i, re.error().Text());
        }
      } else if (s.Result->URL.empty()) {
        // The URL is required only when Each is empty.
        return fmt::format("rules.{}[{}]: result.url fehlt", list, i);
      }
      has_result = true;
    }
    if (!validIf(s.If)) {
      return fmt::format(R"(rules.{}[{}]: if: "account", "!account", "var:name" oder "!var:name")", list, i);
    }
  }
  // A login list may do without a result step.
  if (list == "resolve" && !has_result) return "rules.resolve braucht einen result-Schritt";
  return "";
}

}  // namespace

platform::Status Rules::validate() const {
  std::string problem = checkList("login", Login);
  // An earlier login problem is kept, and resolve is then not checked.
  if (problem.empty()) problem = checkList("resolve", Resolve);
  if (problem.empty()) return {};
  return platform::Fail(std::move(problem));
}

}  // namespace plugins::manifest
