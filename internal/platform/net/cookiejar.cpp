/*
 * Reads Set-Cookie values into cookies, keeps them in memory and picks the ones that belong to a
 * request. SetCookies parses each value, reduces the URL's host to one canonical form and files
 * the cookies in a bucket chosen from that host. CookieHeader derives the same bucket from the
 * request's host, drops what has expired there, and sorts and joins what matches. Both must reduce
 * hosts through canonicalHost and jarKey, or stored cookies are not found again. Parsing and host
 * work run without the mutex, which guards the buckets and the sequence counter.
 */
#include "internal/platform/net/cookiejar.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <mutex>

#include "internal/platform/net/hostport.h"
#include "internal/platform/text/ascii.h"
#include "internal/platform/text/text.h"

namespace platform::http {

namespace {

using TimePoint = WallTime;

// ---- reading Set-Cookie ----------------------------------------------------

bool isHTTPSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trimHTTP(std::string_view s) {
  while (!s.empty() && isHTTPSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isHTTPSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Takes an unsigned char so that bytes from 0x80 up compare as large numbers and are refused,
// instead of turning negative where char is signed.
bool isTokenByte(unsigned char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) == std::string_view::npos;
}

// Blanks and commas pass here, which is why appendValue has to quote them. Tabs fail, being below
// 0x20.
bool validValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

// Strips one pair of surrounding quotes where allowed; fails on any byte a
// value cannot hold.
std::optional<std::string_view> cookieValue(std::string_view raw, bool allowQuotes) {
  // The size check keeps a lone quote from counting as both ends of a pair; it stays in and the
  // loop below refuses it. Quotes left inside after stripping are refused the same way.
  if (allowQuotes && raw.size() > 1 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  for (unsigned char c : raw)
    if (!validValueByte(c)) return std::nullopt;
  return raw;
}

// Decimal integer with an optional sign that fits into int64.
std::optional<int64_t> parseInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The largest magnitude the sign allows: 2^63 for a negative number, 2^63 - 1 otherwise.
  uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests n * 10 + d > limit without computing the product, which could wrap. For
    // 9223372036854775808 without a sign, the last digit gives (limit - 8) / 10 =
    // 922337203685477579, less than n = 922337203685477580, so it is refused; with a minus sign
    // the limit is one higher and it passes.
    if (n > (limit - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  // Negating as unsigned keeps -2^63 representable, since its magnitude does not fit into int64.
  return neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

// ---- dates -----------------------------------------------------------------

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Index of the name `s` starts with, compared without regard to ASCII case.
template <size_t N>
std::optional<int> lookupName(const std::array<std::string_view, N>& names, std::string_view& s) {
  // On a match the name is cut off the front of `s`; without one `s` is left as it was. The index
  // starts at 0, so a month needs 1 added.
  for (size_t i = 0; i < N; ++i) {
    if (HasPrefixFoldASCII(s, names[i])) {
      s.remove_prefix(names[i].size());
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// One or two digits; exactly two when `fixed`.
std::optional<int> getNum(std::string_view& s, bool fixed) {
  if (!isDigit(s, 0)) return std::nullopt;
  // A second digit is taken whenever there is one, so a third is left for the next skip to refuse.
  // A single digit passes only for the hour, the one field read with `fixed` off: "1:02:03" is
  // fine, "1 Feb" is not.
  if (!isDigit(s, 1)) {
    if (fixed) return std::nullopt;
    const int n = s[0] - '0';
    s.remove_prefix(1);
    return n;
  }
  const int n = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return n;
}

// Literal text of the layout; a blank in it matches any run of blanks.
bool skip(std::string_view& s, std::string_view lit) {
  while (!lit.empty()) {
    if (lit[0] == ' ') {
      // A blank in the layout needs at least one blank in the text, except at the end of the text,
      // where it matches nothing. The caller's next field then fails on the empty rest.
      if (!s.empty() && s[0] != ' ') return false;
      while (!lit.empty() && lit[0] == ' ') lit.remove_prefix(1);
      while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
      continue;
    }
    if (s.empty() || s[0] != lit[0]) return false;
    s.remove_prefix(1);
    lit.remove_prefix(1);
  }
  return true;
}

// "+h" or "-hh" up to 12: its length, 0 when there is none.
size_t signedOffsetLen(std::string_view s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return 0;
  size_t i = 1;
  uint64_t x = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Stops before a long run of digits could overflow x. "+12" gives length 3; "+13" and "+123"
    // give 0.
    if (x > 12) return 0;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    ++i;
  }
  if (i == 1 || x > 12) return 0;
  return i;
}

// Length of a zone abbreviation at the start of `s`, 0 when there is none.
size_t zoneLen(std::string_view s) {
  if (s.size() < 3) return 0;
  if (s.starts_with("ChST") || s.starts_with("MeST")) return 4;
  // An offset out of range is not counted: for "GMT+13" the length is 3, and the "+13" left over
  // makes parseLayout refuse the date.
  if (s.starts_with("GMT")) return 3 + signedOffsetLen(s.substr(3));
  if (s[0] == '+' || s[0] == '-') return signedOffsetLen(s);
  // Counting stops at six, enough to tell a run that is too long. Three capitals always pass
  // ("PST"), four need a final T ("CEST") or to be WITA, and five need a final T.
  size_t upper = 0;
  while (upper < 6 && upper < s.size() && s[upper] >= 'A' && s[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3: return 3;
    case 4: return s[3] == 'T' || s.starts_with("WITA") ? 4 : 0;
    case 5: return s[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// `month` runs from 1 to 12; the caller adds 1 to the index from lookupName.
int daysIn(int month, int64_t year) {
  static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kLen[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so that a leap day falls at the end of a year and needs no
  // special case. January and February belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; yoe then
  // stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, era 4 and yoe 369;
  // doy is 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The limit is one second short of what int64 nanoseconds can hold, which leaves room to add
// `nsec`. Without the clamp, a date such as year 9999 would overflow.
TimePoint fromUnix(int64_t sec, int64_t nsec) {
  constexpr int64_t kMaxSec = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (sec > kMaxSec) return TimePoint::max();
  if (sec < -kMaxSec) return TimePoint::min();
  const auto since = std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(since));
}

// `t` plus `secs` (> 0) seconds, clamped to the clock's range.
TimePoint addSeconds(TimePoint t, int64_t secs) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t d = 0, sum = 0;
  // A Max-Age can be as large as int64 allows, so both the conversion to nanoseconds and the sum
  // are checked; an overflow yields the latest time, which means it never runs out in practice.
  if (__builtin_mul_overflow(secs, int64_t{1'000'000'000}, &d) || __builtin_add_overflow(ns, d, &sum))
    return TimePoint::max();
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(sum)));
}

// "Mon, 02 Jan 2006 15:04:05 MST", with `sep` between day, month and year;
// parsed the way the reference client parses these layouts.
std::optional<TimePoint> parseLayout(std::string_view s, std::string_view sep) {
  // The weekday must be a known name, but its index is dropped: it is not compared with the date.
  if (!lookupName(kDays, s) || !skip(s, ", ")) return std::nullopt;
  const auto day = getNum(s, true);
  if (!day || !skip(s, sep)) return std::nullopt;
  const auto month = lookupName(kMonths, s);
  if (!month || !skip(s, sep)) return std::nullopt;
  if (!isDigit(s, 0) || s.size() < 4 || !isDigit(s, 1) || !isDigit(s, 2) || !isDigit(s, 3)) return std::nullopt;
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  s.remove_prefix(4);
  if (!skip(s, " ")) return std::nullopt;
  const auto hour = getNum(s, false);
  if (!hour || *hour >= 24 || !skip(s, ":")) return std::nullopt;
  const auto min = getNum(s, true);
  if (!min || *min >= 60 || !skip(s, ":")) return std::nullopt;
  const auto sec = getNum(s, true);
  // A second of 60 is refused, so leap seconds do not parse.
  if (!sec || *sec >= 60) return std::nullopt;
  int64_t nsec = 0;
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && isDigit(s, 1)) {
    size_t n = 2;
    while (isDigit(s, n)) ++n;
    // n counts the separator too, so this keeps at most nine fraction digits; further ones are
    // consumed but ignored. For ".5" digits is 1, and nsec goes from 5 through eight
    // multiplications to 500000000.
    const size_t digits = std::min<size_t>(n, 10) - 1;
    for (size_t i = 1; i <= digits; ++i) nsec = nsec * 10 + (s[i] - '0');
    for (size_t i = digits; i < 9; ++i) nsec *= 10;
    s.remove_prefix(n);
  }
  if (!skip(s, " ")) return std::nullopt;
  // Every zone name counts as UTC, as for a client whose local zone is UTC.
  if (s.starts_with("UTC")) {
    s.remove_prefix(3);
  } else {
    const size_t n = zoneLen(s);
    if (n == 0) return std::nullopt;
    s.remove_prefix(n);
  }
  // Nothing may follow the zone, not even a blank.
  if (!s.empty()) return std::nullopt;
  const int m = *month + 1;
  // Checked only here because the length of February depends on the year, which comes after the
  // day in the text.
  if (*day < 1 || *day > daysIn(m, year)) return std::nullopt;
  const int64_t secs = daysFromCivil(year, m, *day) * 86400 + int64_t{*hour} * 3600 + int64_t{*min} * 60 + *sec;
  return fromUnix(secs, nsec);
}

// ---- hosts -----------------------------------------------------------------

// An address as the reference jar tells one (its net.ParseIP, that of Go 1.19).
bool isIP(std::string_view host) { return ParseIP(host, IPv6Groups::kAnyDigits).has_value(); }

// More than one colon without brackets is a bare IPv6 address, so "::1" has no port while
// "[::1]:80" has one.
bool hasPort(std::string_view host) {
  const auto colons = std::count(host.begin(), host.end(), ':');
  if (colons == 0) return false;
  if (colons == 1) return true;
  return host[0] == '[' && host.find("]:") != std::string_view::npos;
}

// Values 0 to 25 map to a to z, 26 to 35 to the digits 0 to 9.
char punyDigit(int32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Sets the bias for the next delta from the size of the one just written. For a first delta of 745
// over 6 points, 745 / 700 = 1 and 1 / 6 adds 0, so the result is 36 * 1 / 39 = 0.
int32_t punyAdapt(int32_t delta, int32_t points, bool first) {
  delta = first ? delta / 700 : delta / 2;
  delta += delta / points;
  int32_t k = 0;
  while (delta > ((36 - 1) * 26) / 2) {
    delta /= 36 - 1;
    k += 36;
  }
  return k + (36 - 1 + 1) * delta / (delta + 38);
}

// Wrapping int32 arithmetic, as the reference encoder computes.
int32_t wrapAdd(int32_t a, int32_t b) {
  // Signed overflow is undefined, so the sum is formed unsigned; punycode then takes a negative
  // result as overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// RFC 3492 encoding of one label with the "xn--" prefix; invalid UTF-8 counts
// as U+FFFD. nullopt on overflow.
std::optional<std::string> punycode(std::string_view label) {
  std::vector<int32_t> runes;
  for (size_t i = 0; i < label.size();) {
    const Rune r = DecodeRune(label.substr(i));
    runes.push_back(static_cast<int32_t>(r.cp));
    i += r.len;
  }
  std::string out = "xn--";
  // b counts the ASCII characters, h those already encoded, and remaining those still to do. n is
  // the code point reached so far, and delta the steps since the last one written.
  int32_t delta = 0, n = 128, bias = 72, b = 0, remaining = 0;
  for (int32_t r : runes) {
    if (r < 0x80) {
      ++b;
      out += static_cast<char>(r);
    } else {
      ++remaining;
    }
  }
  int32_t h = b;
  // The separator is written only after ASCII characters; a label without them goes straight from
  // the prefix to its digits.
  if (b > 0) out += '-';
  while (remaining != 0) {
    // Finds the smallest code point not yet handled. One exists as long as remaining is above
    // zero.
    int32_t m = 0x7fffffff;
    for (int32_t r : runes)
      if (m > r && r >= n) m = r;
    // Skipping from n to m passes h + 1 insert positions for each code point in between.
    delta = wrapAdd(delta, wrapMul(m - n, h + 1));
    if (delta < 0) return std::nullopt;
    n = m;
    for (int32_t r : runes) {
      if (r < n) {
        delta = wrapAdd(delta, 1);
        if (delta < 0) return std::nullopt;
        continue;
      }
      if (r > n) continue;
      // Writes delta as digits of varying base, the lowest first. For "bücher", delta is (252 -
      // 128) * 6 = 744, plus 1 for the "b" before it. With t = 1, 745 gives digit 10 (k) and
      // leaves 21; that gives digit 21 (v) and leaves 0, written as "a". The label becomes
      // "xn--bcher-kva".
      int32_t q = delta;
      for (int32_t k = 36;; k += 36) {
        const int32_t t = std::clamp(k - bias, int32_t{1}, int32_t{26});
        if (q < t) break;
        out += punyDigit(t + (q - t) % (36 - t));
        q = (q - t) / (36 - t);
      }
      out += punyDigit(q);
      bias = punyAdapt(delta, h + 1, h == b);
      delta = 0;
      ++h;
      --remaining;
    }
    delta = wrapAdd(delta, 1);
    ++n;
  }
  return out;
}

// The host as cookies are keyed: without port and trailing dot, non-ASCII
// labels in their ASCII form, lower case. nullopt when it cannot be read.
std::optional<std::string> canonicalHost(std::string_view host) {
  if (hasPort(host)) {
    const auto h = SplitHostPort(host);
    if (!h) return std::nullopt;
    host = h->host;
  }
  // Removes one dot only, so "example.com." and "example.com" share their cookies.
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string out;
  if (IsASCII(host)) {
    out = host;
  } else {
    size_t start = 0;
    while (true) {
      const size_t dot = host.find('.', start);
      const auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      // Labels are encoded one at a time, so the ASCII ones in a mixed name keep their plain form.
      if (IsASCII(label)) {
        out += label;
      } else {
        auto enc = punycode(label);
        if (!enc) return std::nullopt;
        out += *enc;
      }
      if (dot == std::string_view::npos) break;
      out += '.';
      start = dot + 1;
    }
  }
  // Lowering comes last and covers ASCII letters only; host comparisons further on are exact and
  // rely on it.
  return LowerASCII(out);
}

// Whether `s` ends with "." + `suffix`.
bool hasDotSuffix(std::string_view s, std::string_view suffix) {
  // The dot is required so that "wwwexample.com" does not count as a subdomain of "example.com".
  return s.size() > suffix.size() && s[s.size() - suffix.size() - 1] == '.' && s.ends_with(suffix);
}

// The bucket a host's cookies live in: the last two labels (there is no
// public-suffix list), or the host itself for an IP address.
std::string jarKey(const std::string& host) {
  if (isIP(host)) return host;
  const size_t i = host.rfind('.');
  // Also keeps i - 1 below from wrapping around when the only dot comes first.
  if (i == std::string::npos || i == 0) return host;
  // The dot before the last one, searched in front of the byte before it.
  const size_t p = std::string_view(host).substr(0, i - 1).rfind('.');
  return p == std::string_view::npos ? host : host.substr(p + 1);
}

// The request path up to, but without, its last slash: "/dir/page" and "/dir/" both give "/dir",
// and "/page" gives "/".
std::string defaultPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return "/";
  const size_t i = path.rfind('/');
  if (i == 0) return "/";
  return std::string(path.substr(0, i));
}

// The cookie's domain and whether it is host-only; nullopt when the Domain
// attribute is refused for `host`.
std::optional<std::pair<std::string, bool>> domainAndType(const std::string& host, std::string_view domain) {
  if (domain.empty()) return std::pair{host, true};
  // An IP address has no subdomains: its own address is accepted as a host cookie.
  if (isIP(host)) {
    if (host != domain) return std::nullopt;
    return std::pair{host, true};
  }
  // One leading dot is dropped as mere notation; a second one makes the domain malformed.
  if (domain[0] == '.') domain.remove_prefix(1);
  if (domain.empty() || domain[0] == '.') return std::nullopt;
  auto lower = LowerPrintableASCII(domain);
  if (!lower || lower->back() == '.') return std::nullopt;
  // The host must be the domain itself or lie below it. A match always yields a cookie for
  // subdomains too, even when the domain equals the host.
  if (host != *lower && !hasDotSuffix(host, *lower)) return std::nullopt;
  return std::pair{std::move(*lower), false};
}

// A stored cookie. Its path always starts with "/", either from the attribute or from defaultPath,
// so pathMatch can look at the last character without a check for empty.
struct Entry {
  CookieJar::Cookie c;
  // Storing order, which separates cookies created at the same instant.
  uint64_t seq = 0;

  bool pathMatch(std::string_view p) const {
    if (p == c.path) return true;
    if (!p.starts_with(c.path)) return false;
    // A prefix counts only at a slash: "/dir" covers "/dir/x" but not "/directory". The index is
    // in range because p is longer than the path once equality is ruled out.
    return c.path.back() == '/' || p[c.path.size()] == '/';
  }
  bool shouldSend(bool https, const std::string& host, std::string_view path) const {
    const bool domainOK = c.domain == host || (!c.hostOnly && hasDotSuffix(host, c.domain));
    return domainOK && pathMatch(path) && (https || !c.secure);
  }
};

// Values with a blank or comma are quoted on the way out.
void appendValue(std::string& out, std::string_view v) {
  // No escaping is needed, since cookieValue lets no quote or backslash into a value.
  const bool quote = v.find_first_of(" ,") != std::string_view::npos;
  if (quote) out += '"';
  out += v;
  if (quote) out += '"';
}

}  // namespace

std::optional<TimePoint> ParseCookieDate(std::string_view text) {
  // Each attempt gets its own copy of the view, so the second layout starts again from the
  // beginning of the text.
  if (auto t = parseLayout(text, " ")) return t;
  return parseLayout(text, "-");
}

std::optional<SetCookie> ParseSetCookie(std::string_view line) {
  line = trimHTTP(line);
  size_t semi = line.find(';');
  const std::string_view first = trimHTTP(line.substr(0, semi));
  const size_t eq = first.find('=');
  // A first part without "=" holds no cookie, however good the attributes after it are.
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = first.substr(0, eq);
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return isTokenByte(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  const auto value = cookieValue(first.substr(eq + 1), true);
  if (!value) return std::nullopt;
  SetCookie c;
  c.name = name;
  c.value = *value;
  while (semi != std::string_view::npos) {
    const size_t start = semi + 1;
    semi = line.find(';', start);
    const std::string_view part = trimHTTP(line.substr(start, semi == std::string_view::npos ? semi : semi - start));
    if (part.empty()) continue;
    const size_t peq = part.find('=');
    // Without "=" peq is npos and the whole part is the name, so a bare "Secure" works. The name
    // is not trimmed before "=", so "Path =/x" is an unknown attribute.
    const auto attr = LowerPrintableASCII(part.substr(0, peq));
    if (!attr) continue;
    // Quotes are not stripped from attribute values, and an attribute with one in its value is
    // skipped. For repeated attributes the last readable one wins, even an empty Domain.
    const auto val = cookieValue(peq == std::string_view::npos ? std::string_view{} : part.substr(peq + 1), false);
    if (!val) continue;
    if (*attr == "secure") {
      c.secure = true;
    } else if (*attr == "httponly") {
      c.httpOnly = true;
    } else if (*attr == "domain") {
      c.domain = *val;
    } else if (*attr == "path") {
      c.path = *val;
    } else if (*attr == "max-age") {
      // No leading zeros except "0" itself; every value <= 0 deletes.
      const auto secs = parseInt64(*val);
      // "007" is ignored and leaves an earlier Max-Age in place, while "0", "00" and "-0" all read
      // as zero and delete.
      if (!secs || (*secs != 0 && (*val)[0] == '0')) continue;
      c.maxAge = *secs <= 0 ? -1 : *secs;
    } else if (*attr == "expires") {
      // Unlike with Max-Age, a repeat that is not a date clears the date read before it.
      c.expires = ParseCookieDate(*val);
    }
  }
  return c;
}

// Between calls no bucket is empty: both methods that remove cookies also remove a bucket they
// have emptied. CookieHeader's early return relies on this.
struct CookieJar::Impl {
  std::shared_ptr<Clock> clock;  // set once; the clock is safe from any thread
  mutable std::mutex mu;         // guards entries and nextSeq
  // Bucket (jarKey) -> "domain;path;name" -> cookie.
  std::map<std::string, std::map<std::string, Entry>> entries;
  uint64_t nextSeq = 0;
};

// A null clock is replaced by the system clock, so the methods use it without a check.
CookieJar::CookieJar(std::shared_ptr<Clock> clock) : impl_(std::make_unique<Impl>()) {
  impl_->clock = clock ? std::move(clock) : SystemClock();
}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
CookieJar::~CookieJar() = default;

void CookieJar::SetCookies(const URL& u, std::span<const std::string> setCookieValues) {
  std::vector<SetCookie> cookies;
  for (const auto& v : setCookieValues)
    if (auto c = ParseSetCookie(v)) cookies.push_back(std::move(*c));
  if (cookies.empty() || (u.scheme != "http" && u.scheme != "https")) return;
  const auto host = canonicalHost(u.host);
  if (!host) return;
  const std::string key = jarKey(*host);
  const std::string defPath = defaultPath(u.path);
  // Read once, so the cookies of one call share a creation time and only seq keeps their order.
  const TimePoint now = impl_->clock->WallNow();

  std::lock_guard lock(impl_->mu);
  // May create the bucket even if every cookie below is refused or a deletion; the check after the
  // loop removes it again.
  auto& bucket = impl_->entries[key];
  for (auto& sc : cookies) {
    auto dom = domainAndType(*host, sc.domain);
    if (!dom) continue;
    Entry e;
    e.c.name = std::move(sc.name);
    if (!sc.path.empty() && sc.path[0] == '/') e.c.path = std::move(sc.path);
    else e.c.path = defPath;
    e.c.domain = std::move(dom->first);
    e.c.hostOnly = dom->second;
    // Built from the final domain and path, after defaults are applied. hostOnly is no part of it,
    // so a cookie with Domain=h.test replaces a host-only one of the same name and path on h.test.
    const std::string id = e.c.domain + ";" + e.c.path + ";" + e.c.name;
    // Max-Age wins over Expires; a cookie already expired deletes its namesake.
    bool remove = false;
    if (sc.maxAge < 0) {
      remove = true;
    } else if (sc.maxAge > 0) {
      e.c.expires = addSeconds(now, sc.maxAge);
      e.c.persistent = true;
    } else if (!sc.expires) {
      // The time is a filler: with persistent left false, CookieHeader does not look at it.
      e.c.expires = TimePoint::max();
    } else if (*sc.expires <= now) {
      remove = true;
    } else {
      e.c.expires = *sc.expires;
      e.c.persistent = true;
    }
    if (remove) {
      // Erasing an id that is not stored does nothing, so deleting an unknown cookie is harmless.
      bucket.erase(id);
      continue;
    }
    e.c.value = std::move(sc.value);
    e.c.secure = sc.secure;
    e.c.httpOnly = sc.httpOnly;
    // A replacement keeps the creation time, and so its place in the order.
    if (auto old = bucket.find(id); old != bucket.end()) {
      e.c.creation = old->second.c.creation;
      e.seq = old->second.seq;
      old->second = std::move(e);
    } else {
      e.c.creation = now;
      e.seq = impl_->nextSeq++;
      bucket.emplace(id, std::move(e));
    }
  }
  if (bucket.empty()) impl_->entries.erase(key);
}

std::string CookieJar::CookieHeader(const URL& u) {
  {
    // A session that has stored no cookie yet (a plugin without login)
    // spares every request the work on the host below.
    std::lock_guard lock(impl_->mu);
    if (impl_->entries.empty()) return "";
  }
  if (u.scheme != "http" && u.scheme != "https") return "";
  const auto host = canonicalHost(u.host);
  if (!host) return "";
  const std::string key = jarKey(*host);
  const bool https = u.scheme == "https";
  const std::string_view path = u.path.empty() ? std::string_view("/") : std::string_view(u.path);
  const TimePoint now = impl_->clock->WallNow();

  // The mutex was released in between, so the bucket is looked up afresh. This lock is held to the
  // end because `selected` points into the bucket.
  std::lock_guard lock(impl_->mu);
  const auto bucket = impl_->entries.find(key);
  if (bucket == impl_->entries.end()) return "";
  std::vector<const Entry*> selected;
  for (auto it = bucket->second.begin(); it != bucket->second.end();) {
    const Entry& e = it->second;
    // The end is exclusive: a cookie with Max-Age=60 is gone exactly 60 seconds after it was set.
    // Erasing from a map leaves pointers to its other entries valid, so those already selected
    // stay usable.
    if (e.c.persistent && e.c.expires <= now) {
      it = bucket->second.erase(it);
      continue;
    }
    if (e.shouldSend(https, *host, path)) selected.push_back(&e);
    ++it;
  }
  std::sort(selected.begin(), selected.end(), [](const Entry* a, const Entry* b) {
    // A longer path goes first: a cookie for "/dir/" precedes one for "/dir". Age and then seq
    // settle ties, which makes the order fixed.
    if (a->c.path.size() != b->c.path.size()) return a->c.path.size() > b->c.path.size();
    if (a->c.creation != b->c.creation) return a->c.creation < b->c.creation;
    return a->seq < b->seq;
  });
  std::string out;
  for (const Entry* e : selected) {
    if (!out.empty()) out += "; ";
    out += e->c.name;
    out += '=';
    appendValue(out, e->c.value);
  }
  // Comes after the header is built, as it destroys the bucket.
  if (bucket->second.empty()) impl_->entries.erase(bucket);
  return out;
}

std::vector<CookieJar::Cookie> CookieJar::Cookies() const {
  std::vector<Cookie> out;
  {
    // Copies under the lock; sorting works on the copies and needs no lock.
    std::lock_guard lock(impl_->mu);
    for (const auto& [key, bucket] : impl_->entries)
      for (const auto& [id, e] : bucket) out.push_back(e.c);
  }
  std::sort(out.begin(), out.end(), [](const Cookie& a, const Cookie& b) {
    return std::tie(a.domain, a.path, a.name) < std::tie(b.domain, b.path, b.name);
  });
  return out;
}

}  // namespace platform::http
