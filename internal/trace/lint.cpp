/*
 * Walks the steps of a rules manifest in the order they are listed and keeps a set of the
 * variables that earlier steps may have stored. For each step, stepReads gives the names it reads
 * and StepSets the names it stores; a read that neither the set nor the engine can supply becomes
 * a finding. Along the way it looks for steps behind an unconditional result and for patterns that
 * match empty text. Nothing is fetched or run, and a pattern that does not compile is passed over
 * without a finding.
 */
#include "internal/trace/lint.h"

#include <set>

#include <fmt/format.h>

#include "internal/i18n/i18n.h"
#include "internal/platform/text/regex.h"
#include "internal/platform/net/url.h"
#include "internal/plugins/rules/plugin.h"

namespace trace {

namespace {

using plugins::manifest::Step;

// Matches "{name}" and "{name|filter|filter}": group 1 is the name, group 2 the filters with their
// bars. "{id|x|y}" yields "id"; "{9}" is no placeholder because a name cannot start with a digit.
// Compiled once, on first use.
const platform::Regex& placeholderRe() {
  static const platform::Regex re = platform::Regex::Compile(R"(\{([a-zA-Z_][a-zA-Z0-9_]*)((?:\|[a-z]+)*)\})").value();
  return re;
}

// The variables a template reads, in order of appearance.
void templateReads(std::string_view text, std::vector<std::string>& out) {
  if (text.find('{') == std::string_view::npos) return;
  for (const auto& m : placeholderRe().FindAll(text)) {
    // A group is a pair of byte offsets, start and end; a negative start means that it took no
    // part in the match.
    if (m[1].first >= 0) out.emplace_back(text.substr(m[1].first, m[1].second - m[1].first));
  }
}

// Collects the reads of strings at any depth. Iterating over an object visits its values only, so
// a placeholder in a key is not counted; numbers, booleans and null hold none.
void jsonReads(const nlohmann::json& v, std::vector<std::string>& out) {
  if (v.is_string()) {
    templateReads(v.get_ref<const std::string&>(), out);
  } else if (v.is_structured()) {
    for (const auto& item : v) jsonReads(item, out);
  }
}

// A pattern that does not compile gives no names, and unnamed groups, which have an empty name,
// are left out.
std::vector<std::string> groupNames(const std::string& pattern) {
  std::vector<std::string> out;
  auto re = platform::Regex::Compile(pattern);
  if (!re) return out;
  for (const auto& n : re->GroupNames()) {
    if (!n.empty()) out.push_back(n);
  }
  return out;
}

std::string inOf(const std::string& in) { return in.empty() ? std::string("page") : in; }

// What a step reads before it runs its action (the condition included), and
// what the result reads once the groups of `each` are set.
struct reads {
  std::vector<std::string> before;
  std::vector<std::string> result;
};

// Splits the reads in two because a result with `each` fills its templates only after the
// pattern's groups have values. Names may occur more than once; Lint removes the repeats.
reads stepReads(const Step& s) {
  reads r;
  std::string_view cond = s.If;
  if (cond.starts_with('!')) cond.remove_prefix(1);
  // "var:token" and "!var:token" both read "token". A condition of another form adds no read.
  if (cond.starts_with("var:")) r.before.emplace_back(cond.substr(4));
  const std::string kind = s.kind();
  if (kind == "get" || kind == "post") {
    templateReads(kind == "post" ? s.Post : s.Get, r.before);
    if (kind == "post") {
      // A JSON body takes precedence: Form and Fields are then not looked at.
      if (!s.JSON.empty()) {
        for (const auto& [k, v] : s.JSON) jsonReads(v, r.before);
      } else {
        // A form is taken from the last page, so the step reads "page" even if no template names
        // it.
        if (!s.Form.empty()) r.before.emplace_back("page");
        for (const auto& [k, v] : s.Fields) templateReads(v, r.before);
      }
    }
    for (const auto& [k, v] : s.Headers) templateReads(v, r.before);
  } else if (kind == "match" || kind == "fail" || kind == "browser" || kind == "extract") {
    r.before.push_back(inOf(s.In));
    templateReads(s.Error, r.before);
  } else if (kind == "wait") {
    templateReads(s.Wait, r.before);
  } else if (kind == "set") {
    for (const auto& [k, v] : s.Set) templateReads(v, r.before);
  } else if (kind == "result" && s.Result) {
    const auto& res = *s.Result;
    // Without `each` the templates count as read before the action. With it they go to the second
    // list, and the text searched for matches is a read of its own.
    auto& into = res.Each.empty() ? r.before : r.result;
    if (!res.Each.empty()) r.before.push_back(inOf(res.In));
    templateReads(res.URL, into);
    templateReads(res.Name, into);
    templateReads(res.Size, into);
    templateReads(res.Package, into);
    for (const auto& [k, v] : res.Headers) templateReads(v, into);
  }
  return r;
}

}  // namespace

// The groups of a result's `each` are not among these; Lint adds them itself in the middle of the
// step. Kinds not handled here store nothing and give an empty list.
std::vector<std::string> StepSets(const Step& s) {
  const std::string kind = s.kind();
  if (kind == "get" || kind == "post") return {"page", "status", "location", "finalurl", "contenttype"};
  std::vector<std::string> out;
  if (kind == "set") {
    for (const auto& [k, v] : s.Set) out.push_back(k);
  } else if (kind == "extract") {
    for (const auto& [k, v] : s.Extract) out.push_back(k);
  } else if (kind == "match") {
    out = groupNames(s.Match);
  }
  return out;
}

namespace {

bool engineVar(const std::string& name, bool accounts) {
  static const std::set<std::string, std::less<>> link = {"url", "host", "path", "query", "scheme", "origin"};
  if (link.contains(name)) return true;
  // The length check demands at least one digit: "seg1" and "seg12" pass, "seg" and "seg1a" do
  // not.
  if (name.size() > 3 && name.starts_with("seg") && name.find_first_not_of("0123456789", 3) == std::string::npos)
    return true;
  // These four have values only if the manifest declares accounts; otherwise reading them is
  // reported like any unset name.
  return accounts && (name == "account" || name == "user" || name == "pass" || name == "apikey");
}

}  // namespace

std::vector<Finding> Lint(const plugins::manifest::Manifest& m, std::string_view link) {
  std::vector<Finding> out;
  if (m.Type != "rules") return out;
  if (!m.URLPattern.empty()) {
    auto u = platform::ParseURL(link);
    auto re = platform::Regex::Compile(m.URLPattern);
    // The pattern is tried on the parsed link written out again, not on the raw text. A link that
    // cannot be parsed ends the check without a finding.
    if (u && re && !re->MatchString(u->String())) {
      out.push_back({"link-not-matched", "", 0, m.URLPattern,
                     i18n::T(fmt::format("der Link passt nicht zu urlPattern {}", m.URLPattern),
                             fmt::format("the link does not match urlPattern {}", m.URLPattern))});
    }
  }
  if (!m.Rules) return out;
  const bool accounts = !m.Accounts.empty();
  // Shared by both lists, so a variable stored in login counts as set in resolve. A step with a
  // condition adds its names too, although it may be skipped.
  std::set<std::string, std::less<>> set;
  const auto walk = [&](std::string_view listName, const std::vector<Step>& list) {
    // Belongs to one list: a result that ends login does not make the steps of resolve
    // unreachable.
    bool ended = false;
    for (size_t i = 0; i < list.size(); ++i) {
      const Step& s = list[i];
      const int n = static_cast<int>(i + 1);
      if (ended) {
        out.push_back({"after-result", std::string(listName), n, "",
                       i18n::T("Schritt nach einem result ohne Bedingung: er läuft nie",
                               "step after a result without condition: it never runs")});
      }
      const auto unset = [&](const std::string& name) {
        if (set.contains(name) || engineVar(name, accounts)) return;
        out.push_back(
            {"unset-variable", std::string(listName), n, name,
             i18n::T(fmt::format("{} wird gelesen, aber vorher von keinem Schritt gesetzt (liest sich als \"\")", name),
                     fmt::format("{} is read but set by no earlier step (reads as \"\")", name))});
      };
      const reads r = stepReads(s);
      // One finding per name and step: "{id}/{id}" is reported once, also when the name is in both
      // lists.
      std::set<std::string, std::less<>> reported;
      for (const auto& name : r.before) {
        if (reported.insert(name).second) unset(name);
      }
      // Has to come between the two loops: the groups are unknown to the reads before the match
      // and known to the templates after it.
      if (s.Result && !s.Result->Each.empty()) {
        for (const auto& g : groupNames(s.Result->Each)) set.insert(g);
      }
      for (const auto& name : r.result) {
        if (reported.insert(name).second) unset(name);
      }
      // Added after the step's own reads, so a first step that sets x to "{x}1" is still reported
      // for reading x.
      for (auto& name : StepSets(s)) set.insert(std::move(name));
      const std::string kind = s.kind();
      if (kind == "fail" || kind == "browser") {
        const std::string& p = kind == "fail" ? s.Fail : s.Browser;
        // An optional pattern such as "(error)?" matches the empty text and therefore any page.
        if (auto re = platform::Regex::Compile(p); re && re->MatchString("")) {
          out.push_back({"matches-empty", std::string(listName), n, p,
                         i18n::T(fmt::format("das Muster {} passt auch auf leeren Text: der Schritt greift immer", p),
                                 fmt::format("the pattern {} matches the empty text too: the step always fires", p))});
        }
      }
      // A result with a condition may be skipped, so the steps after it can still run.
      if (kind == "result" && s.If.empty()) ended = true;
    }
  };
  // login must be walked first, or resolve would be told that the variables from login are unset.
  walk("login", m.Rules->Login);
  walk("resolve", m.Rules->Resolve);
  return out;
}

}  // namespace trace
