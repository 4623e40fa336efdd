#include "internal/platform/net/url.h"

#include <algorithm>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <fmt/format.h>

#include "internal/platform/text/ascii.h"
#include "internal/platform/text/quote.h"

// The component split and the escaping sets follow the URL model the system's
// wire partners use (host with port, raw query, opaque part, lenient path);
// Boost.URL checks what is left for a strict grammar (IP literals) and does
// the percent coding.

namespace platform {
namespace {

namespace bu = boost::urls;

// kZone: the zone of an IPv6 literal after its "%25"; it escapes like a host.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

constexpr bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr int unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether byte `c` must be written as "%XX" in a component of kind `mode`.
// Tables of characters, several cases to a line:
// clang-format off
constexpr bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::kZone) mode = Mode::kHost;
  if (mode == Mode::kHost) {
    // Sub-delims, ":" for the port, brackets for IPv6 and the few characters
    // that could not be escaped (hosts allow "%XX" only for non-ASCII bytes).
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        case Mode::kHost:
        case Mode::kZone:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}
// clang-format on

template <Mode M>
constexpr bu::grammar::lut_chars keepSet() {
  return bu::grammar::lut_chars([](char c) { return !shouldEscape(static_cast<unsigned char>(c), M); });
}

constexpr bu::grammar::lut_chars kKeepPath = keepSet<Mode::kPath>();
constexpr bu::grammar::lut_chars kKeepPathSegment = keepSet<Mode::kPathSegment>();
constexpr bu::grammar::lut_chars kKeepHost = keepSet<Mode::kHost>();
constexpr bu::grammar::lut_chars kKeepUserPassword = keepSet<Mode::kUserPassword>();
constexpr bu::grammar::lut_chars kKeepQuery = keepSet<Mode::kQueryComponent>();
constexpr bu::grammar::lut_chars kKeepFragment = keepSet<Mode::kFragment>();

std::string escape(std::string_view s, Mode mode) {
  bu::encoding_opts opt;
  switch (mode) {
    case Mode::kPath: return bu::encode(s, kKeepPath, opt);
    case Mode::kPathSegment: return bu::encode(s, kKeepPathSegment, opt);
    case Mode::kHost:
    case Mode::kZone: return bu::encode(s, kKeepHost, opt);
    case Mode::kUserPassword: return bu::encode(s, kKeepUserPassword, opt);
    case Mode::kFragment: return bu::encode(s, kKeepFragment, opt);
    case Mode::kQueryComponent: opt.space_as_plus = true; return bu::encode(s, kKeepQuery, opt);
  }
  return std::string(s);
}

// Internal failures carry the reason only; ParseURL adds the "parse" frame.
template <class T>
using Reason = std::expected<T, std::string>;

std::string escapeError(std::string_view s, size_t at) { return "invalid URL escape " + Quote(s.substr(at, 3)); }

// Percent-decodes `s` after checking it the way a component of `mode` must
// be written: every "%" starts an escape, and a host escapes only non-ASCII
// bytes (and "%25") and holds no ASCII byte that would need escaping. A zone
// may escape any byte a host may hold as it is, and the blank (Windows names
// its interfaces so).
Reason<std::string> unescape(std::string_view s, Mode mode) {
  const bool hostLike = mode == Mode::kHost || mode == Mode::kZone;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::unexpected(escapeError(s, i));
      const bool pct25 = s.substr(i, 3) == "%25";
      if (mode == Mode::kHost && unhex(s[i + 1]) < 8 && !pct25) return std::unexpected(escapeError(s, i));
      if (mode == Mode::kZone) {
        const auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        if (!pct25 && v != ' ' && shouldEscape(v, Mode::kHost)) return std::unexpected(escapeError(s, i));
      }
      i += 3;
      continue;
    }
    if (hostLike && c < 0x80 && shouldEscape(c, mode)) {
      return std::unexpected("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  const auto pct = bu::make_pct_string_view(s);
  if (!pct) return std::unexpected(std::string("invalid URL escape"));
  return pct->decode();
}

// Whether `s` is already a valid escaped form for `mode` (sub-delims and
// brackets may stand unescaped).
// Tables of characters, several cases to a line:
// clang-format off
bool validEncoded(std::string_view s, Mode mode) {
  for (const char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (shouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}
// clang-format on

bool hasCTL(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// ":" followed by digits only, or nothing at all.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (const char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Tables of characters, several cases to a line:
// clang-format off
bool validUserinfo(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}
// clang-format on

// Splits "scheme:rest". No scheme when the text does not start with one
// (a digit first, or another character before any ":").
Reason<std::pair<std::string_view, std::string_view>> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view(), raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected(std::string("missing protocol scheme"));
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    return std::pair{std::string_view(), raw};
  }
  return std::pair{std::string_view(), raw};
}

// The decoded host with its port, after the port and character checks.
Reason<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("missing ']' in host"));
    const std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return std::unexpected("invalid port " + Quote(colonPort) + " after host");
    }
    if (const size_t zone = host.substr(0, close).find("%25"); zone != std::string_view::npos) {
      auto addr = unescape(host.substr(0, zone), Mode::kHost);
      if (!addr) return addr;
      auto zoneID = unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!zoneID) return zoneID;
      auto rest = unescape(host.substr(close), Mode::kHost);
      if (!rest) return rest;
      addr->append(*zoneID).append(*rest);
      return addr;
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return std::unexpected("invalid port " + Quote(colonPort) + " after host");
    }
  }
  return unescape(host, Mode::kHost);
}

// The checks above let any bracketed text through as a host; Boost.URL holds
// the address before a zone to the IPv6 / IPvFuture grammar (it knows no zones).
Reason<void> checkIPLiteral(std::string_view host) {
  if (!host.starts_with('[')) return {};
  const std::string_view literal = host.substr(0, host.rfind(']') + 1);
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  std::string addr(1, '[');
  addr.append(inner.substr(0, inner.find("%25"))).push_back(']');
  if (!bu::parse_authority(addr)) return std::unexpected("invalid IP literal " + Quote(literal) + " in host");
  return {};
}

Reason<void> parseAuthority(std::string_view authority, URL& url) {
  const size_t at = authority.rfind('@');
  const std::string_view hostPart = at == std::string_view::npos ? authority : authority.substr(at + 1);
  auto host = parseHost(hostPart);
  if (!host) return std::unexpected(std::move(host.error()));
  if (auto ok = checkIPLiteral(hostPart); !ok) return ok;
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo)) return std::unexpected(std::string("net/url: invalid userinfo"));
    const size_t colon = userinfo.find(':');
    if (auto name = unescape(userinfo.substr(0, colon), Mode::kUserPassword); !name) {
      return std::unexpected(std::move(name.error()));
    }
    if (colon != std::string_view::npos) {
      if (auto pass = unescape(userinfo.substr(colon + 1), Mode::kUserPassword); !pass) {
        return std::unexpected(std::move(pass.error()));
      }
    }
    url.user = std::string(userinfo);
    url.emptyUser = userinfo.empty();
  }
  url.host = std::move(*host);
  return {};
}

// Decodes an escaped part into `decoded`; `raw` keeps the escaped form only
// when re-escaping the decoded text would not give it back.
Reason<void> setEscaped(std::string_view escaped, Mode mode, std::string& decoded, std::string& raw) {
  auto text = unescape(escaped, mode);
  if (!text) return std::unexpected(std::move(text.error()));
  decoded = std::move(*text);
  raw = escape(decoded, mode) == escaped ? std::string() : std::string(escaped);
  return {};
}

Reason<void> setPath(URL& url, std::string_view p) { return setEscaped(p, Mode::kPath, url.path, url.rawPath); }

Reason<void> setFragment(URL& url, std::string_view f) {
  return setEscaped(f, Mode::kFragment, url.fragment, url.rawFragment);
}

// Everything before the fragment.
Reason<void> parseMain(std::string_view text, URL& url) {
  if (text == "*") {
    url.path = "*";
    return {};
  }
  auto split = getScheme(text);
  if (!split) return std::unexpected(std::move(split.error()));
  auto [scheme, rest] = *split;
  url.scheme = LowerASCII(scheme);

  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return {};
    }
    // "a:b/c" would read back with a scheme; a relative path cannot start so.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return std::unexpected(std::string("first path segment in URL cannot contain colon"));
    }
  }

  // Without a scheme, "///x" is a path rather than an empty authority.
  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto ok = parseAuthority(authority, url); !ok) return ok;
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    url.omitHost = true;
  }
  return setPath(url, rest);
}

// Lexical resolution of a merged path; the result always starts with "/".
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    const size_t slash = base.rfind('/');
    full = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    const size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      const std::string str = dst.substr(1);
      const size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// The userinfo in its canonical escaping (name and password escaped apart).
std::string escapedUser(std::string_view raw) {
  const size_t colon = raw.find(':');
  auto name = unescape(raw.substr(0, colon), Mode::kUserPassword);
  std::string out = escape(name ? *name : std::string(raw.substr(0, colon)), Mode::kUserPassword);
  if (colon != std::string_view::npos) {
    auto pass = unescape(raw.substr(colon + 1), Mode::kUserPassword);
    out += ':';
    out += escape(pass ? *pass : std::string(raw.substr(colon + 1)), Mode::kUserPassword);
  }
  return out;
}

std::pair<std::string_view, std::string_view> splitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort;
  std::string_view port;
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

Result<URL> ParseURL(std::string_view text) {
  const size_t hash = text.find('#');
  const std::string_view main = text.substr(0, hash);
  auto fail = [](std::string_view what, const std::string& reason) {
    return Fail(fmt::format("parse {}: {}", Quote(what), reason));
  };
  if (hasCTL(main)) return fail(main, "net/url: invalid control character in URL");
  URL url;
  if (auto ok = parseMain(main, url); !ok) return fail(main, ok.error());
  if (hash != std::string_view::npos) {
    // Control characters are refused before the fragment only, as the wire
    // partners do; in the fragment they are escaped when written out again.
    const std::string_view frag = text.substr(hash + 1);
    if (auto ok = setFragment(url, frag); !ok) return fail(text, ok.error());
  }
  return url;
}

std::string URL::EscapedPath() const {
  if (!rawPath.empty() && validEncoded(rawPath, Mode::kPath)) {
    if (auto p = unescape(rawPath, Mode::kPath); p && *p == path) return rawPath;
  }
  if (path == "*") return "*";
  return escape(path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!rawFragment.empty() && validEncoded(rawFragment, Mode::kFragment)) {
    if (auto f = unescape(rawFragment, Mode::kFragment); f && *f == fragment) return rawFragment;
  }
  return escape(fragment, Mode::kFragment);
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || HasUser()) {
      if (!(omitHost && host.empty() && !HasUser())) {
        if (!host.empty() || !path.empty() || HasUser()) out += "//";
        if (HasUser()) {
          out += escapedUser(user);
          out += '@';
        }
        out += escape(host, Mode::kHost);
      }
    }
    const std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    // A relative path whose first segment holds ":" would read back as a scheme.
    if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
    out += p;
  }
  if (forceQuery || !rawQuery.empty()) {
    out += '?';
    out += rawQuery;
  }
  if (!fragment.empty()) {
    out += '#';
    out += EscapedFragment();
  }
  return out;
}

std::string URL::Hostname() const { return std::string(splitHostPort(host).first); }

std::string URL::Port() const { return std::string(splitHostPort(host).second); }

URL ResolveReference(const URL& base, const URL& ref) {
  URL url = ref;
  if (ref.scheme.empty()) url.scheme = base.scheme;
  // setPath cannot fail below: resolvePath works on escaped paths.
  if (!ref.scheme.empty() || !ref.host.empty() || ref.HasUser()) {
    (void)setPath(url, resolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.opaque.empty()) {
    url.user.clear();
    url.emptyUser = false;
    url.host.clear();
    url.path.clear();
    return url;
  }
  if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
    url.rawQuery = base.rawQuery;
    if (ref.fragment.empty()) {
      url.fragment = base.fragment;
      url.rawFragment = base.rawFragment;
    }
  }
  if (ref.path.empty() && !base.opaque.empty()) {
    url.opaque = base.opaque;
    url.user.clear();
    url.emptyUser = false;
    url.host.clear();
    url.path.clear();
    return url;
  }
  url.host = base.host;
  url.user = base.user;
  url.emptyUser = base.emptyUser;
  (void)setPath(url, resolvePath(base.EscapedPath(), ref.EscapedPath()));
  return url;
}

std::string RedactPassword(std::string_view text, std::string_view mask) {
  // Found as parsing finds it, so that a text that does not parse keeps no
  // secret either: "//" at the start or after the scheme, the authority up
  // to "/", "?" or "#", the user info up to its last "@".
  const size_t slashes = text.find("//");
  if (slashes == std::string_view::npos) return std::string(text);
  const std::string_view before = text.substr(0, slashes);
  if (!before.empty() && (before.back() != ':' || before.find_first_of("/?#") != std::string_view::npos))
    return std::string(text);
  const size_t start = slashes + 2;
  const std::string_view authority = text.substr(start, text.find_first_of("/?#", start) - start);
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon > at) return std::string(text);
  return fmt::format("{}{}{}", text.substr(0, start + colon + 1), mask, text.substr(start + at));
}

Result<std::string> PathUnescape(std::string_view s) {
  auto out = unescape(s, Mode::kPathSegment);
  if (!out) return Fail(std::move(out.error()));
  return std::move(*out);
}

std::string PathEscape(std::string_view s) { return escape(s, Mode::kPathSegment); }

std::string QueryEscape(std::string_view s) { return escape(s, Mode::kQueryComponent); }

namespace {

// name=value pairs in the order of `fields`, joined by "&".
template <class Pairs>
std::string encodePairs(const Pairs& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += QueryEscape(name);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

}  // namespace

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) { return encodePairs(fields); }

std::string EncodeFormSorted(const Values& fields) {
  std::string out;
  for (const auto& [name, values] : fields) {
    const std::string key = QueryEscape(name);
    for (const auto& value : values) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

std::string EncodeFormSorted(const std::map<std::string, std::string>& fields) { return encodePairs(fields); }

}  // namespace platform
