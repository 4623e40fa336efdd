#include "internal/plugins/rules/run.h"

#include "internal/platform/html.h"
#include "internal/platform/json_write.h"
#include "internal/platform/regex.h"
#include "internal/platform/text.h"
#include "internal/platform/url.h"

namespace plugins {

namespace {

const platform::Regex& tmplRe() {
  static const platform::Regex re =
      platform::Regex::Compile(R"(\{([a-zA-Z_][a-zA-Z0-9_]*)((?:\|[a-z]+)*)\})").value();
  return re;
}

// Initialised with the package so that concurrent first uses need no care.
[[maybe_unused]] const platform::Regex& kTmplReInit = tmplRe();

}  // namespace

const std::string& varTable::get(std::string_view name) const {
  static const std::string empty;
  const auto it = m_.find(name);
  return it == m_.end() ? empty : it->second;
}

void varTable::set(std::string_view name, std::string value) {
  const auto it = m_.find(name);
  if (it != m_.end()) {
    it->second = std::move(value);
  } else {
    m_.emplace(std::string(name), std::move(value));
  }
}

std::string applyFilter(std::string_view name, std::string value) {
  if (name == "html") return platform::UnescapeHTML(value);
  if (name == "json") return platform::JSONEscape(value);
  if (name == "trim") return std::string(platform::TrimSpace(value));
  if (name == "lower") return platform::ToLower(value);
  if (name == "urlenc") return platform::QueryEscape(value);
  return value;
}

std::string run::tmpl(std::string_view text) const {
  return tmplRe().ReplaceAll(text, [&](std::string_view src, const platform::Regex::Match& m) {
    const auto group = [&](int i) { return src.substr(m[i].first, m[i].second - m[i].first); };
    std::string value = vars.get(group(1));
    std::string_view chain = group(2);
    while (!chain.empty()) {
      chain.remove_prefix(1);  // the "|" before each filter name
      const size_t bar = chain.find('|');
      value = applyFilter(chain.substr(0, bar), std::move(value));
      chain = bar == std::string_view::npos ? std::string_view() : chain.substr(bar);
    }
    return value;
  });
}

nlohmann::json run::tmplAny(const nlohmann::json& v) const {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return tmpl(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, member] : v.items()) out[key] = tmplAny(member);
      return out;
    }
    case nlohmann::json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& element : v) out.push_back(tmplAny(element));
      return out;
    }
    default:
      return v;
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

}  // namespace plugins
