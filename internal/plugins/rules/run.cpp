#include "internal/plugins/rules/run.h"

#include <algorithm>
#include <unordered_set>

#include "internal/platform/text/html.h"
#include "internal/platform/json/json_write.h"
#include "internal/platform/text/regex.h"
#include "internal/platform/text/text.h"
#include "internal/platform/net/url.h"

namespace plugins::rules {

namespace {

const platform::Regex& tmplRe() {
  static const platform::Regex re = platform::Regex::Compile(R"(\{([a-zA-Z_][a-zA-Z0-9_]*)((?:\|[a-z]+)*)\})").value();
  return re;
}

}  // namespace

const platform::Error errTooMuchText("mehr als 16 MiB Text erzeugt");

const std::string& varTable::get(std::string_view name) const {
  static const std::string empty;
  const auto it = m_.find(name);
  return it == m_.end() ? empty : it->second.text;
}

const platform::SearchText& varTable::searchable(std::string_view name) const {
  static const platform::SearchText empty{std::string_view()};
  const auto it = m_.find(name);
  if (it == m_.end()) return empty;
  // The map's nodes stay where they are, so the view into text holds
  // until set replaces the text, and the check with it.
  if (!it->second.checked) it->second.checked.emplace(it->second.text);
  return *it->second.checked;
}

void varTable::set(std::string_view name, std::string value) {
  const auto it = m_.find(name);
  if (it != m_.end()) {
    it->second.checked.reset();
    it->second.text = std::move(value);
  } else {
    m_.emplace(std::string(name), entry{std::move(value), std::nullopt});
  }
}

void varTable::forEach(const std::function<void(std::string_view name, const std::string& value)>& f) const {
  for (const auto& [name, value] : m_) f(name, value.text);
}

namespace {

// Runs filter `name` over `in` into `buf` and points `in` at the result;
// trim only narrows the view, unknown names change nothing.
void filterInPlace(std::string_view name, std::string_view& in, std::string& buf) {
  std::string next;
  if (name == "trim") {
    in = platform::TrimSpace(in);
    return;
  } else if (name == "html") {
    next = platform::UnescapeHTML(in);
  } else if (name == "json") {
    next = platform::JSONEscape(in);
  } else if (name == "lower") {
    next = platform::ToLower(in);
  } else if (name == "urlenc") {
    next = platform::QueryEscape(in);
  } else {
    return;
  }
  buf = std::move(next);
  in = buf;
}

// Appends `value` passed through the chain "|f|g..." (possibly empty), as
// long as `out` stays within `limit` bytes. Each filter grows its input by a
// few times at most, so checking after each keeps a chain of them ("|json"
// doubles backslashes) from growing without bound. False when it would not fit.
bool appendFiltered(std::string& out, std::string_view value, std::string_view chain, size_t limit) {
  std::string buf;
  while (!chain.empty()) {
    chain.remove_prefix(1);  // the "|" before each filter name
    const size_t bar = chain.find('|');
    filterInPlace(chain.substr(0, bar), value, buf);
    if (value.size() > limit - out.size()) return false;
    chain = bar == std::string_view::npos ? std::string_view() : chain.substr(bar);
  }
  if (value.size() > limit - out.size()) return false;
  out += value;
  return true;
}

}  // namespace

std::string applyFilter(std::string_view name, std::string_view value) {
  std::string_view in = value;
  std::string buf;
  filterInPlace(name, in, buf);
  return std::string(in);
}

platform::Status run::takeText(size_t n) {
  if (n > textLeft) return platform::Fail(errTooMuchText);
  textLeft -= n;
  return {};
}

namespace {

// The expansion behind tmpl, taking what it produces from `left`.
platform::Result<std::string> expand(const varTable& vars, std::string_view text, size_t& textLeft) {
  // A placeholder holds exactly one "{", its first byte, and one "}", its
  // last. So the only text that can match before a closing brace is the one
  // from the last opening brace before it: the pattern is run over these
  // candidates alone (each byte of the text at most once), its groups are
  // then split at the first "|", and a text without braces is just copied.
  size_t open = text.find('{');
  if (open == std::string_view::npos) {
    if (text.size() > textLeft) return platform::Fail(errTooMuchText);
    textLeft -= text.size();
    return std::string(text);
  }
  std::string out;
  out.reserve(std::min(textLeft, text.size() + text.size() / 2));
  size_t copied = 0;
  while (open != std::string_view::npos) {
    const size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const size_t start = text.rfind('{', close);  // >= open
    const std::string_view candidate = text.substr(start, close + 1 - start);
    if (tmplRe().MatchString(candidate)) {
      const std::string_view inner = candidate.substr(1, candidate.size() - 2);
      const size_t bar = std::min(inner.find('|'), inner.size());
      if (start - copied > textLeft - out.size()) return platform::Fail(errTooMuchText);
      out.append(text, copied, start - copied);
      if (!appendFiltered(out, vars.get(inner.substr(0, bar)), inner.substr(bar), textLeft)) {
        return platform::Fail(errTooMuchText);
      }
      copied = close + 1;
    }
    open = text.find('{', close + 1);
  }
  if (text.size() - copied > textLeft - out.size()) return platform::Fail(errTooMuchText);
  out.append(text, copied);
  textLeft -= out.size();
  return out;
}

}  // namespace

platform::Result<std::string> run::tmpl(std::string_view text) { return expand(vars, text, textLeft); }

platform::Result<std::string> run::preview(std::string_view text) const {
  size_t left = kMaxStepText;
  return expand(vars, text, left);
}

platform::Result<nlohmann::json> run::tmplAny(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: {
      auto s = tmpl(v.get_ref<const std::string&>());
      if (!s) return platform::Fail(s.error());
      return nlohmann::json(std::move(*s));
    }
    case nlohmann::json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, member] : v.items()) {
        auto m = tmplAny(member);
        if (!m) return m;
        out[key] = std::move(*m);
      }
      return out;
    }
    case nlohmann::json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& element : v) {
        auto e = tmplAny(element);
        if (!e) return e;
        out.push_back(std::move(*e));
      }
      return out;
    }
    default: return v;
  }
}

bool run::cond(std::string_view text) const {
  const bool negated = text.starts_with('!');
  if (negated) text.remove_prefix(1);
  bool value;
  if (text.empty()) {
    return true;  // no condition, or a lone "!"
  } else if (text == "account") {
    value = vars.get("account") == "1";
  } else if (text.starts_with("var:")) {
    value = !vars.get(text.substr(4)).empty();
  } else {
    value = false;
  }
  return value != negated;
}

void patternCache::add(const std::string& pattern) {
  if (m_.contains(pattern)) return;
  if (auto re = platform::Regex::Compile(pattern)) m_.emplace(pattern, std::move(*re));
}

const platform::Regex* patternCache::find(std::string_view pattern) const {
  const auto it = m_.find(pattern);
  return it == m_.end() ? nullptr : &it->second;
}

platform::Result<const platform::Regex*> run::pattern(const std::string& text,
                                                      std::optional<platform::Regex>& scratch) const {
  if (patterns != nullptr) {
    if (const platform::Regex* re = patterns->find(text)) return re;
  }
  auto re = platform::Regex::Compile(text);
  if (!re) return platform::Fail(re.error());
  scratch.emplace(std::move(*re));
  return &*scratch;
}

platform::Status run::setGroups(const platform::Regex& re, std::string_view text, const platform::Regex::Match& m) {
  const auto& names = re.GroupNames();
  const size_t n = std::min(names.size(), m.size());
  // Of several groups with one name, one that took no part must not blank
  // the value of one that did.
  std::unordered_set<std::string_view> took;
  bool missing = false;
  for (size_t i = 1; i < n; ++i) missing = missing || (m[i].first < 0 && !names[i].empty());
  if (missing) {
    for (size_t i = 1; i < n; ++i) {
      if (m[i].first >= 0 && !names[i].empty()) took.insert(names[i]);
    }
  }
  // All values first: `text` may be the value of one of the names.
  // Nested groups each hold a copy: count as they are made.
  std::vector<std::pair<std::string_view, std::string>> values;
  size_t bytes = 0;
  for (size_t i = 1; i < n; ++i) {
    if (names[i].empty()) continue;
    if (m[i].first >= 0) {
      values.emplace_back(names[i], platform::UnescapeHTML(text.substr(m[i].first, m[i].second - m[i].first)));
      bytes += values.back().second.size();
      if (bytes > textLeft) return platform::Fail(errTooMuchText);
    } else if (!took.contains(names[i])) {
      values.emplace_back(names[i], std::string());
    }
  }
  textLeft -= bytes;
  for (auto& [name, value] : values) vars.set(name, std::move(value));
  return {};
}

platform::Status setLinkVars(varTable& vars, std::string_view link) {
  auto u = platform::ParseURL(link);
  if (!u) return platform::Fail(u.error());
  vars.set("url", std::string(link));
  vars.set("host", u->host);
  vars.set("path", u->path);
  vars.set("query", u->rawQuery);
  vars.set("scheme", u->scheme);
  vars.set("origin", u->scheme + "://" + u->host);
  std::string_view rest = u->path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  for (int i = 0;; ++i) {
    const size_t slash = rest.find('/');
    vars.set("seg" + std::to_string(i), std::string(rest.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

}  // namespace plugins::rules
