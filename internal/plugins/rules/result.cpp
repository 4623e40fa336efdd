#include "internal/plugins/rules/result.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_set>

#include "internal/hosters/link.h"
#include "internal/hosters/names.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/text/regex.h"
#include "internal/platform/text/text.h"
#include "internal/platform/net/url.h"
#include "internal/plugins/rules/run.h"

namespace plugins::rules {

namespace {

const platform::Regex& sizeRe() {
  static const platform::Regex re =
      platform::Regex::Compile(R"((?i)^\s*([\d.,]+)\s*(b|bytes?|kb|kib|mb|mib|gb|gib|tb|tib)?\s*$)").value();
  return re;
}

double unitFactor(std::string_view unit) {
  const std::string u = platform::ToLower(unit);
  if (u.starts_with('k')) return 1024.0;
  if (u.starts_with('m')) return 1048576.0;
  if (u.starts_with('g')) return 1073741824.0;
  if (u.starts_with('t')) return 1099511627776.0;
  return 1.0;  // none, b, byte, bytes
}

}  // namespace

int64_t parseSize(std::string_view text) {
  const auto m = sizeRe().Find(text);
  if (m.empty()) return 0;
  std::string number(text.substr(m[1].first, m[1].second - m[1].first));
  const auto commas = std::count(number.begin(), number.end(), ',');
  if (commas == 1 && number.find('.') == std::string::npos) {
    number[number.find(',')] = '.';  // a decimal comma
  } else {
    std::erase(number, ',');
  }
  // Digits with at most one dot, as a float reader takes them; "." alone is none.
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != end) return 0;
  const std::string_view unit = m[2].first < 0 ? std::string_view() : text.substr(m[2].first, m[2].second - m[2].first);
  const double bytes = value * unitFactor(unit);
  // 2^63 itself does not fit; the cast is only defined below it.
  if (!(bytes < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(bytes);
}

platform::Result<std::vector<hosters::Link>> run::result(const manifest::Result& res) {
  // One link from the current variables; nothing when its URL is no web address.
  auto build = [&]() -> platform::Result<hosters::Link> {
    auto expandedURL = tmpl(res.URL);
    if (!expandedURL) return platform::Fail(expandedURL.error());
    const std::string& expanded = *expandedURL;
    std::string url = expanded;
    auto parsed = platform::ParseURL(expanded);
    bool valid = false;
    if (parsed) {
      if (parsed->scheme.empty()) {
        if (auto base = platform::ParseURL(vars.get("finalurl")); base && !base->scheme.empty()) {
          const platform::URL resolved = platform::ResolveReference(*base, *parsed);
          url = resolved.String();
          valid = hosters::IsDownloadURL(resolved);
        }
      } else {
        valid = hosters::IsDownloadURL(*parsed);
      }
    }
    if (!valid) return platform::Fail("Plugin lieferte keinen gültigen Link: " + platform::Quote(url));
    auto name = tmpl(res.Name);
    if (!name) return platform::Fail(name.error());
    auto package = tmpl(res.Package);
    if (!package) return platform::Fail(package.error());
    auto size = tmpl(res.Size);
    if (!size) return platform::Fail(size.error());
    hosters::Link link;
    link.Name = hosters::SafeName(name->empty() ? hosters::NameFromURL(url) : *name);
    link.URL = std::move(url);
    link.MaxConns = res.MaxConns;
    link.Hoster = M != nullptr ? M->Name : std::string();
    link.Package = std::move(*package);
    if (!size->empty()) link.Size = parseSize(*size);
    for (const auto& [header, value] : res.Headers) {
      auto v = tmpl(value);
      if (!v) return platform::Fail(v.error());
      link.Headers.emplace(header, std::move(*v));
    }
    return link;
  };

  if (res.Each.empty()) {
    auto link = build();
    if (!link) return platform::Fail(link.error());
    return std::vector<hosters::Link>{std::move(*link)};
  }

  std::optional<platform::Regex> scratch;
  auto re = pattern(res.Each, scratch);
  if (!re) return platform::Fail(platform::Error::Wrap("each: ", re.error()));
  // Storing a group may replace the searched variable itself; search a copy then.
  const std::string_view in = res.In.empty() ? std::string_view("page") : std::string_view(res.In);
  const auto& names = (*re)->GroupNames();
  std::string copy;
  std::string_view text = vars.get(in);
  if (std::find(names.begin(), names.end(), in) != names.end()) text = copy = text;
  constexpr int kMaxMatches = 500;
  std::vector<hosters::Link> links;
  std::unordered_set<std::string> seen;
  for (const auto& m : (*re)->FindAll(text, kMaxMatches)) {
    if (auto st = setGroups(**re, text, m); !st) return platform::Fail(st.error());
    auto link = build();
    // An invalid link skips its match; running out of room ends the step.
    if (!link && link.error().Is(errTooMuchText)) return platform::Fail(link.error());
    if (!link || !seen.insert(link->URL).second) continue;
    links.push_back(std::move(*link));
  }
  if (links.empty()) return platform::Fail("keine Dateien gefunden");
  return links;
}

}  // namespace plugins::rules
