/*
 * Runs the step list of a rules plugin and holds the JSON and number helpers that its extract and
 * wait steps need. Each step reads variables, does its work and stores variables for the steps
 * after it, so the order of the list matters. An extract step parses a variable as JSON, walks it
 * with jsonPath and stores the text found; a wait step expands its template, reads it with
 * parseSeconds and sleeps. A list ends early with links from a result step or with an error, and
 * the step count lives in the run, so it adds up over several lists.
 */
#include "internal/plugins/rules/steps.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/hosters/errors.h"
#include "internal/platform/json/json_write.h"
#include "internal/platform/text/ascii.h"
#include "internal/platform/text/text.h"
#include "internal/plugins/rules/run.h"

namespace plugins::rules {

using platform::json::Value;

platform::Result<platform::json::Document> parseAnswer(std::string_view text) {
  return platform::json::Document::Parse(text, {.maxDepth = kMaxAnswerDepth, .whole = true});
}

namespace {

// Go's 'f' format with the shortest digits: 1e21 as "1000000000000000000000",
// 1e-7 as "0.0000001", never an exponent.
std::string plainNumber(double f) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // "-d.ddde+XX"
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  const std::string_view es = sci.substr(e + 1);
  // from_chars refuses a leading "+", which to_chars writes for exponents of 0 and above, so it is
  // stepped over.
  std::from_chars(es.data() + (es.front() == '+' ? 1 : 0), es.data() + es.size(), exp);
  // 12.5 arrives as "1.25e+01": digits "125", point 2, giving "12.5". 1e21 has one digit and point
  // 22, so 21 zeros follow; 1e-7 has point -6, so six zeros go between "0." and the "1".
  const long point = exp + 1;  // digits before the decimal point
  const auto n = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

std::vector<Value> children(const Value& v) {
  std::vector<Value> out;
  out.reserve(v.size());
  for (const Value c : v) out.push_back(c);
  return out;
}

double number(const Value& v) {
  double d = 0;
  (void)v.Read(d);  // a number node always reads
  return d;
}

// The members of an object as a decoded map holds them: in key order, the
// last of duplicate keys.
std::vector<Value> sortedMembers(const Value& obj) {
  std::vector<Value> members = children(obj);
  // The sort must be stable: equal keys then stay in document order, and the loop below keeps the
  // last of each run. {"b":1,"a":2,"b":3} becomes a:2, b:3.
  std::stable_sort(members.begin(), members.end(), [](const Value& a, const Value& b) { return a.Key() < b.Key(); });
  std::vector<Value> out;
  out.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].Key() == members[i].Key()) continue;
    out.push_back(members[i]);
  }
  return out;
}

// Compact JSON of a value with an explicit stack: hostile answers nest
// thousands deep.
std::string compact(const Value& top) {
  struct Frame {
    std::vector<Value> items;
    bool object;
    size_t next = 0;
  };
  std::string out;
  std::vector<Frame> stack;
  // Writes a scalar completely, but for an array or object only the opening bracket, and pushes a
  // frame. The loop below writes the commas, keys and closing bracket, so nesting costs heap
  // memory and not call depth.
  auto emit = [&](const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null: out += "null"; break;
      case Value::Kind::Bool: {
        bool b = false;
        (void)v.Read(b);
        out += b ? "true" : "false";
        break;
      }
      case Value::Kind::Number:
        out += platform::JSONNumber(number(v)).value_or("0");  // decoded numbers are finite
        break;
      case Value::Kind::String: {
        std::string s;
        (void)v.Read(s);
        platform::AppendJSONQuote(out, s);
        break;
      }
      case Value::Kind::Array:
        out += '[';
        stack.push_back(Frame{children(v), false});
        break;
      case Value::Kind::Object:
        out += '{';
        stack.push_back(Frame{sortedMembers(v), true});
        break;
    }
  };
  emit(top);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.items.size()) {
      out += f.object ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out += ',';
    const Value item = f.items[f.next++];
    if (f.object) {
      platform::AppendJSONQuote(out, item.Key());
      out += ':';
    }
    emit(item);  // may grow the stack: `f` is not used after this
  }
  return out;
}

// A decimal int as Go's Atoi reads it: optional sign, digits, in range.
std::optional<int64_t> atoi64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // Requiring a digit here refuses a lone sign and a second one, as in "+-5".
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  uint64_t mag = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = uint64_t{INT64_MAX};
  // The negative side reaches one further, to 2^63. Negating in unsigned arithmetic below keeps
  // that value from overflowing.
  if (mag > kMax + (neg ? 1 : 0)) return std::nullopt;
  return neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

}  // namespace

std::optional<std::string> jsonPath(const Value& root, std::string_view path) {
  // Walks one dot-separated part at a time, first by key and then by index. For "a.b[1]" on
  // {"a":{"b":[10,20]}} it goes to a, then b, then element 1, and returns "20". An empty part
  // stays where it is, so "[0]" indexes the root; a key that contains a dot cannot be reached.
  Value cur = root;
  for (;;) {
    const size_t dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    std::optional<int64_t> index;
    // The index runs from the first "[" to the final "]", so "a[0][1]" yields "0][1", which is no
    // number, and the path fails. Without a closing "]" the whole part is taken as a key.
    if (const size_t open = part.find('['); open != std::string_view::npos && part.ends_with(']')) {
      index = atoi64(part.substr(open + 1, part.size() - open - 2));
      if (!index) return std::nullopt;
      part = part.substr(0, open);
    }
    if (!part.empty()) {
      if (cur.kind() != Value::Kind::Object) return std::nullopt;
      std::optional<Value> found;
      for (const Value member : cur) {
        if (member.Key() == part) found = member;  // the last of duplicates, as a map keeps it
      }
      if (!found) return std::nullopt;
      cur = *found;
    }
    if (index && *index >= 0) {
      if (cur.kind() != Value::Kind::Array || static_cast<uint64_t>(*index) >= cur.size()) return std::nullopt;
      auto it = cur.begin();
      for (int64_t i = 0; i < *index; ++i) ++it;
      cur = *it;
    }
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  switch (cur.kind()) {
    // A JSON null counts as missing, so an extract step treats it like an absent key.
    case Value::Kind::Null: return std::nullopt;
    case Value::Kind::String: {
      std::string s;
      (void)cur.Read(s);
      return s;
    }
    case Value::Kind::Bool: {
      bool b = false;
      (void)cur.Read(b);
      return std::string(b ? "true" : "false");
    }
    case Value::Kind::Number: return plainNumber(number(cur));
    case Value::Kind::Array:
    case Value::Kind::Object: return compact(cur);
  }
  return std::nullopt;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parseSeconds(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  const bool sign = !s.empty() && (s.front() == '+' || s.front() == '-');
  if (sign) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // The infinities are kept as values so that a wait of "inf" ends in ErrNeedBrowser and not in
  // the complaint about a bad number.
  if (platform::EqualFoldASCII(s, "inf") || platform::EqualFoldASCII(s, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
  if (!sign && platform::EqualFoldASCII(s, "nan")) return std::nan("");
  // Decimal syntax: digits, optional "." and digits (one digit at least),
  // optional exponent with its own sign and at least one digit.
  size_t i = 0, mantissaDigits = 0;
  // from_chars reports overflow and underflow with the same code, so the scan below records the
  // magnitude needed to tell them apart.
  long lead = 0;  // position of the first non-zero digit relative to the point
  bool seenPoint = false, seenNonZero = false;
  long intDigits = 0, zerosAfterPoint = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && !seenPoint) {
      seenPoint = true;
    } else if (isDigit(c)) {
      ++mantissaDigits;
      if (c != '0') seenNonZero = true;
      if (!seenPoint && seenNonZero) ++intDigits;
      if (seenPoint && !seenNonZero) ++zerosAfterPoint;
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) return std::nullopt;
  long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNeg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNeg = s[i++] == '-';
    const size_t start = i;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // The cap keeps exp below 10^9, within even a 32-bit long, however many digits the text has.
      if (exp < 100000000) exp = exp * 10 + (s[i] - '0');
    }
    if (i == start) return std::nullopt;
    if (expNeg) exp = -exp;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow reads as zero, as Go reads it.
    lead = intDigits > 0 ? intDigits : -zerosAfterPoint;
    // "1e400" has lead 1, and 1 + 400 is above 0, so it is refused. "0.001e-400" has lead -2, and
    // the sum -402 makes it zero.
    if (seenNonZero && lead + exp > 0) return std::nullopt;
    value = 0;
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return neg ? -value : value;
}

platform::Status sleepCtx(const platform::Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return {};
  if (!ctx.WaitFor(d)) return {};
  if (auto err = ctx.Err(); !err) return err;
  return {};
}

platform::Result<std::optional<std::vector<hosters::Link>>> run::steps(const platform::Context& ctx,
                                                                       const std::vector<manifest::Step>& list) {
  constexpr int64_t kMaxSteps = 60;
  // Longer waits are a hoster's way of asking for a browser.
  constexpr double kMaxWaitNanos = 75e9;
  for (size_t i = 0; i < list.size(); ++i) {
    const manifest::Step& step = list[i];
    const size_t n = i + 1;
    // Counted before the condition is checked, so skipped steps use up the limit too: the 60th
    // visit still runs, the 61st fails.
    if (++stepCount > kMaxSteps) return platform::Fail("zu viele Schritte");
    if (!cond(step.If)) {
      if (obs) obs->StepSkipped(n, step, *this);
      continue;
    }
    if (obs) obs->StepStart(n, step, *this);
    if (auto err = ctx.Err(); !err) return platform::Fail(err.error());
    textLeft = kMaxStepText;
    const auto numbered = [n](const platform::Error& e) {
      return platform::Fail(platform::Error::Wrap(fmt::format("Schritt {}: ", n), e));
    };
    // The text of an error step, or the step's failure to expand it.
    const auto errorText = [&]() -> platform::Result<std::string> {
      // A failed expansion already carries the step number here, so the callers below pass its
      // error on without calling numbered again.
      auto msg = tmpl(step.Error);
      if (!msg) return numbered(msg.error());
      return msg;
    };
    const std::string kind = step.kind();
    const std::string_view in = step.In.empty() ? std::string_view("page") : std::string_view(step.In);

    if (kind == "get" || kind == "post") {
      if (auto st = request(ctx, step); !st) return numbered(st.error());
    } else if (kind == "set") {
      for (const auto& [name, value] : step.Set) {
        auto v = tmpl(value);
        if (!v) return numbered(v.error());
        // Stored at once, so later entries of the same step can use it, and it stays set if one of
        // them fails.
        vars.set(name, std::move(*v));
      }
    } else if (kind == "match" || kind == "fail" || kind == "browser") {
      const std::string& text = kind == "match" ? step.Match : kind == "fail" ? step.Fail : step.Browser;
      // Has to outlive re, which points into it when the pattern was not in the cache.
      std::optional<platform::Regex> scratch;
      auto re = pattern(text, scratch);
      if (!re) return platform::Fail(fmt::format("Schritt {}: Muster: {}", n, re.error().Text()));
      const platform::SearchText& input = vars.searchable(in);
      if (kind == "match") {
        const auto m = (*re)->Find(input);
        // An optional match that finds nothing leaves the variables as they were, unlike an
        // optional extract, which stores "".
        if (!m.empty()) {
          if (auto st = setGroups(**re, input.text(), m); !st) return numbered(st.error());
        } else if (!step.Optional) {
          if (step.Error.empty()) return platform::Fail(fmt::format("Schritt {}: Muster nicht gefunden", n));
          auto msg = errorText();
          if (!msg) return platform::Fail(msg.error());
          return platform::Fail(std::move(*msg));
        }
      } else if ((*re)->MatchString(input)) {
        if (kind == "browser") {
          log("Browser-Assistent nötig (Schritt {})", n);
          return platform::Fail(hosters::ErrNeedBrowser);
        }
        auto msg = errorText();
        if (!msg) return platform::Fail(msg.error());
        return platform::Fail(msg->empty() ? std::string("Hoster meldet einen Fehler") : std::move(*msg));
      }
    } else if (kind == "wait") {
      const auto w = tmpl(step.Wait);
      if (!w) return numbered(w.error());
      const auto secs = parseSeconds(platform::TrimSpace(*w));
      // NaN needs its own test: it compares false with everything, so it would pass both this
      // check and the upper limit and reach the integer cast, which is undefined for it.
      if (!secs || std::isnan(*secs) || *secs < 0)
        return platform::Fail(fmt::format("Schritt {}: wait ist keine Zahl", n));
      // Cut toward zero: 75.0000000001 s is still 75 s. Infinity and anything
      // beyond an int64 of nanoseconds lands here too.
      const double nanos = std::trunc(*secs * 1e9);
      if (nanos > kMaxWaitNanos) return platform::Fail(hosters::ErrNeedBrowser);
      log("warte {:.0f} s", *secs);
      const std::chrono::nanoseconds d(static_cast<int64_t>(nanos));
      if (auto st = sleepf ? sleepf(ctx, d) : sleepCtx(ctx, d); !st) return platform::Fail(st.error());
    } else if (kind == "extract") {
      auto doc = parseAnswer(vars.get(in));
      if (!doc) return platform::Fail(fmt::format("Schritt {}: Antwort ist kein JSON", n));
      for (const auto& [name, path] : step.Extract) {
        if (auto v = jsonPath(doc->Root(), path)) {
          // Extracted values do not come from tmpl, which charges its own output, so their size is
          // taken from the step's budget here, before anything is stored.
          if (auto st = takeText(v->size()); !st) return numbered(st.error());
          vars.set(name, std::move(*v));
        } else if (step.Optional) {
          // Overwrites a value left by an earlier step, so that a later "var:name" condition sees
          // the field as absent.
          vars.set(name, "");
        } else {
          if (step.Error.empty()) return platform::Fail(fmt::format("Schritt {}: {} fehlt in der Antwort", n, path));
          auto msg = errorText();
          if (!msg) return platform::Fail(msg.error());
          return platform::Fail(std::move(*msg));
        }
      }
    } else if (kind == "result") {
      auto links = result(*step.Result);
      // Only the size error gets the step number; the other errors of result go out as they are.
      if (!links && links.error().Is(errTooMuchText)) return numbered(links.error());
      if (!links) return platform::Fail(links.error());
      return std::optional<std::vector<hosters::Link>>(std::move(*links));
    }
  }
  // Success without links: the list ran to its end, which the caller can tell from both an error
  // and a list of links.
  return std::optional<std::vector<hosters::Link>>();
}

}  // namespace plugins::rules
