#pragma once
// The run record of one rules call: the variable table that every step reads
// and writes, template expansion and step conditions.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/hosters/client.h"
#include "internal/hosters/link.h"
#include "internal/platform/context.h"
#include "internal/platform/net/cookiejar.h"
#include "internal/platform/error.h"
#include "internal/platform/net/http/http.h"
#include "internal/platform/text/regex.h"
#include "internal/plugins/manifest/manifest.h"
#include "internal/plugins/rules/observer.h"

namespace plugins::rules {

// Receives one finished log line; may be called from several tasks at once.
using LogFunc = std::function<void(std::string_view line)>;

// The wait hook: returns success once `d` has passed, the context's error
// when the context ends first.
using SleepFunc = std::function<platform::Status(const platform::Context& ctx, std::chrono::nanoseconds d)>;

// Waits until `d` has passed (success) or `ctx` ends (its error), whichever
// comes first; a duration of 0 or less returns at once.
[[nodiscard]] platform::Status sleepCtx(const platform::Context& ctx, std::chrono::nanoseconds d);

// The HTTP side of one call: the caller's transport and per-request time-out
// with the cookie jar of the session the call uses. Redirect rules are per step.
struct webSettings {
  std::shared_ptr<platform::http::Transport> transport;  // null: the default transport
  std::chrono::milliseconds timeout{0};                  // 0: none
  std::shared_ptr<platform::http::CookieJar> jar;        // null: no cookies
};

// Step patterns compiled ahead, read-only afterwards and shared by every call
// of a plugin. Patterns it does not hold are compiled when a step needs them.
class patternCache {
 public:
  // Compiles `pattern` unless it is held already; one that does not compile is left out.
  void add(const std::string& pattern);
  // The held pattern, or null.
  [[nodiscard]] const platform::Regex* find(std::string_view pattern) const;

 private:
  std::map<std::string, platform::Regex, std::less<>> m_;
};

// The most text one step may produce, its template expansions and the values
// it stores together: well above the 4 MiB of a page, far below what would
// exhaust memory when templates repeat what earlier steps grew.
inline constexpr size_t kMaxStepText = size_t{16} << 20;

// A step produced more than kMaxStepText; steps puts the step number in front.
extern const platform::Error errTooMuchText;

// Names to texts. Unset names read as "".
class varTable {
 public:
  [[nodiscard]] const std::string& get(std::string_view name) const;
  void set(std::string_view name, std::string value);
  // Every name with its text, in no particular order.
  void forEach(const std::function<void(std::string_view name, const std::string& value)>& f) const;

 private:
  struct hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, hash, std::equal_to<>> m_;
};

// One call of Resolve of a rules plugin. Belongs to the task that runs the
// call; nothing in it is shared.
struct run {
  // What the steps need of the plugin: its manifest, its log callback (may be
  // empty), its wait hook (empty: sleepCtx) and its compiled patterns (may be null).
  const manifest::Manifest* M = nullptr;
  LogFunc logf;
  SleepFunc sleepf;
  const patternCache* patterns = nullptr;
  const hosters::Client* client = nullptr;
  webSettings webClient;
  varTable vars;
  int64_t stepCount = 0;
  // What the current step may still produce; steps renews it for every step.
  size_t textLeft = kMaxStepText;
  Observer* obs = nullptr;  // told the lists and steps; null for none

  // Formats one log line; nothing is formatted when there is no callback.
  template <class... Args>
  void log(fmt::format_string<Args...> format, Args&&... args) const {
    if (logf) logf(fmt::format(format, std::forward<Args>(args)...));
  }

  // Expands every placeholder {name|filter|...} in one pass and takes the
  // result's size from textLeft. Fails with errTooMuchText, early, once the
  // result or a filter's output would not fit in what is left.
  [[nodiscard]] platform::Result<std::string> tmpl(std::string_view text);
  // The same expansion for an onlooker: with a budget of its own, so that
  // the step's is left as it was.
  [[nodiscard]] platform::Result<std::string> preview(std::string_view text) const;
  // A copy of `v` in which every string (not the keys) went through tmpl.
  [[nodiscard]] platform::Result<nlohmann::json> tmplAny(const nlohmann::json& v);
  // Takes `n` bytes that the step stores from textLeft; errTooMuchText when
  // they do not fit.
  [[nodiscard]] platform::Status takeText(size_t n);
  // Evaluates a step's "if": "", "account", "var:name", each optionally negated.
  [[nodiscard]] bool cond(std::string_view text) const;

  // A get or post step: sends the request with the session's cookies and
  // stores page, status, location, finalurl and contenttype. Fails with
  // "ungültige Adresse %q" or "Formular mit %s nicht gefunden" before
  // sending, or with the HTTP client's error; no status is an error.
  [[nodiscard]] platform::Status request(const platform::Context& ctx, const manifest::Step& step);

  // The links of a result step: one, or one per match of `each` (at most 500
  // matches, repeated URLs dropped). Fails with "Plugin lieferte keinen
  // gültigen Link: %q" (single link) or "keine Dateien gefunden" (each).
  [[nodiscard]] platform::Result<std::vector<hosters::Link>> result(const manifest::Result& res);

  // Runs one step list. Links when a result step ended it, nothing when it
  // ran to its end; errors as the steps give them, request errors after
  // "Schritt %d: ", ErrNeedBrowser itself, "zu viele Schritte" once more
  // than 60 steps of the call were visited.
  [[nodiscard]] platform::Result<std::optional<std::vector<hosters::Link>>> steps(
      const platform::Context& ctx, const std::vector<manifest::Step>& list);

  // The step's pattern, from the plugin's cache or compiled into `scratch`;
  // the compiler's error for a pattern that validation would have refused.
  [[nodiscard]] platform::Result<const platform::Regex*> pattern(const std::string& text,
                                                                 std::optional<platform::Regex>& scratch) const;
  // Stores the named groups of match `m` in `text`, references decoded; a
  // group that took no part stores "" unless a group of the same name did.
  // The values count against textLeft: errTooMuchText, nothing stored, when
  // they do not fit.
  [[nodiscard]] platform::Status setGroups(const platform::Regex& re, std::string_view text,
                                           const platform::Regex::Match& m);
};

// Sets url, host, path, query, scheme, origin and seg0, seg1, ... from the
// link. Fails with the URL parser's error when the link does not parse.
[[nodiscard]] platform::Status setLinkVars(varTable& vars, std::string_view link);

// Applies one template filter by name; unknown names leave the value alone.
[[nodiscard]] std::string applyFilter(std::string_view name, std::string value);

}  // namespace plugins::rules
