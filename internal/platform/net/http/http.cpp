// Headers and the client side of a request: the checks before sending, the
// redirect loop with its header rules, cookies on every hop, error texts.

#include "internal/platform/net/http/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "internal/platform/net/cookiejar.h"
#include "internal/platform/net/http/http_internal.h"
#include "internal/platform/text/ascii.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/text/text.h"

namespace platform::http {

namespace detail {

namespace {

constexpr bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

}  // namespace

bool IsToken(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

bool ValidHeaderValue(std::string_view v) {
  return std::ranges::none_of(v, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

Status CheckHop(const Request& req, const URL& u) {
  const bool isHTTP = u.scheme == "http" || u.scheme == "https";
  if (isHTTP) {
    for (const auto& h : req.headers.list) {
      if (!IsToken(h.name)) return Fail(fmt::format("net/http: invalid header field name {}", Quote(h.name)));
      // The value stays out of the text: it may be a secret.
      if (!ValidHeaderValue(h.value))
        return Fail(fmt::format("net/http: invalid header field value for {}", Quote(h.name)));
    }
  }
  if (!isHTTP) return Fail(fmt::format("unsupported protocol scheme {}", Quote(u.scheme)));
  if (!IsToken(req.method)) return Fail(fmt::format("net/http: invalid method {}", Quote(req.method)));
  if (u.host.empty()) return Fail("http: no Host in request URL");
  // "METHOD URL HTTP/1.1\r\n", "Name: value\r\n" each, the closing "\r\n".
  size_t head = req.method.size() + 1 + req.url.size() + 11 + 2;
  for (const auto& h : req.headers.list) head += h.name.size() + h.value.size() + 4;
  if (head > kMaxRequestHead)
    return Fail(fmt::format("request headers too large: {} bytes, at most {} are sent", head, kMaxRequestHead));
  return {};
}

std::string CanonicalAddr(const URL& u) {
  std::string port = u.Port();
  if (port.empty()) port = u.scheme == "https" ? "443" : u.scheme == "http" ? "80" : u.scheme == "socks5" ? "1080" : "";
  const std::string host = u.Hostname();
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

}  // namespace detail

using detail::EqualFold;

std::string Headers::Get(std::string_view name) const {
  for (const auto& h : list)
    if (EqualFold(h.name, name)) return h.value;
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::ranges::any_of(list, [&](const Header& h) { return EqualFold(h.name, name); });
}

void Headers::Set(std::string_view name, std::string value) {
  auto it = std::ranges::find_if(list, [&](const Header& h) { return EqualFold(h.name, name); });
  if (it == list.end()) {
    list.push_back({std::string(name), std::move(value)});
    return;
  }
  it->name = std::string(name);
  it->value = std::move(value);
  list.erase(std::remove_if(it + 1, list.end(), [&](const Header& h) { return EqualFold(h.name, name); }), list.end());
}

void Headers::Add(std::string name, std::string value) { list.push_back({std::move(name), std::move(value)}); }

void Headers::Del(std::string_view name) {
  std::erase_if(list, [&](const Header& h) { return EqualFold(h.name, name); });
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  for (char c : out)
    if (!detail::IsToken(std::string_view(&c, 1))) return out;
  bool upper = true;
  for (char& c : out) {
    c = upper ? UpperASCII(c) : LowerASCII(c);
    upper = c == '-';
  }
  return out;
}

namespace {

// "Get", "Post": the operation word of error texts.
std::string ErrorOp(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) op[i] = LowerASCII(op[i]);
  return op;
}

// The URL as error texts show it: a password replaced by "***".
std::string RedactedURL(const URL& u) { return RedactPassword(u.String(), "***"); }

// Whether `sub` is `parent` or a domain below it; both canonical "host:port".
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
}

// Headers that the caller set for one host only and that must not reach
// another one.
bool IsCredentialHeader(std::string_view name) {
  return EqualFold(name, "Authorization") || EqualFold(name, "Www-Authenticate") || EqualFold(name, "Cookie") ||
         EqualFold(name, "Cookie2") || EqualFold(name, "Proxy-Authorization") || EqualFold(name, "Proxy-Authenticate");
}

// Headers that describe a body; gone with the body.
bool IsBodyHeader(std::string_view name) {
  return EqualFold(name, "Content-Type") || EqualFold(name, "Content-Length") || EqualFold(name, "Content-Encoding") ||
         EqualFold(name, "Content-Language") || EqualFold(name, "Content-Location");
}

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A cookie value as a Cookie or Set-Cookie header may carry it, quotes
// stripped; nullopt when a byte is not allowed.
std::optional<std::string_view> CookieValue(std::string_view raw) {
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == ';' || c == '\\') return std::nullopt;
  }
  return raw;
}

// The name of the cookie a Set-Cookie value sets, "" when it does not parse.
std::string SetCookieName(std::string_view line) {
  line = TrimOWS(line);
  const std::string_view first = TrimOWS(line.substr(0, line.find(';')));
  const auto eq = first.find('=');
  if (eq == std::string_view::npos) return {};
  const std::string_view name = first.substr(0, eq);
  if (!detail::IsToken(name) || !CookieValue(first.substr(eq + 1))) return {};
  return std::string(name);
}

// The cookies a caller put into its own Cookie header, by name, so that a
// redirect response that sets one of them replaces the caller's value.
using CallerCookies = std::map<std::string, std::vector<std::string>>;

CallerCookies ParseCookieHeader(const Headers& h) {
  CallerCookies out;
  for (const auto& hd : h.list) {
    if (!EqualFold(hd.name, "Cookie")) continue;
    std::string_view line = TrimOWS(hd.value);
    while (!line.empty()) {
      const auto semi = line.find(';');
      std::string_view part = TrimOWS(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      if (part.empty()) continue;
      const auto eq = part.find('=');
      const std::string_view name = part.substr(0, eq);
      if (!detail::IsToken(name)) continue;
      auto val = CookieValue(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
      if (!val) continue;
      out[std::string(name)].push_back(fmt::format("{}={}", name, *val));
    }
  }
  return out;
}

}  // namespace

std::string RefererFor(URL u) {
  u.user.clear();
  u.emptyUser = false;
  u.fragment.clear();
  u.rawFragment.clear();
  return u.String();
}

Result<Response> Do(const Context& ctx, Request req, const ClientOptions& opts) {
  if (req.method.empty()) req.method = "GET";
  if (!detail::IsToken(req.method)) return Fail(fmt::format("net/http: invalid method {}", Quote(req.method)));
  auto parsed = ParseURL(req.url);
  if (!parsed) return Fail(parsed.error());
  URL url = std::move(*parsed);
  if (url.host.ends_with(':')) url.host.pop_back();

  const std::shared_ptr<Transport> transport = opts.transport ? opts.transport : DefaultTransport();
  const std::string op = ErrorOp(req.method);

  // The client's own deadline, and whether it is the one that can end the
  // exchange (an earlier deadline of the caller's comes first).
  Context hctx = ctx;
  CancelFunc cancel;
  std::optional<Context::Clock::time_point> clientDeadline;
  if (opts.timeout.count() > 0) {
    const auto d = Context::Clock::now() + opts.timeout;
    if (!ctx.Deadline() || d < *ctx.Deadline()) clientDeadline = d;
    std::tie(hctx, cancel) = WithDeadline(ctx, d);
  }
  struct CancelOnExit {
    CancelFunc& f;
    ~CancelOnExit() {
      if (f) f();
    }
  } cancelOnExit{cancel};

  Headers initial = std::move(req.headers);  // copied onto every hop that may carry them
  CallerCookies callerCookies;
  if (opts.jar && !initial.Get("Cookie").empty()) callerCookies = ParseCookieHeader(initial);

  // The hop's headers go to the wire as they are; a redirect builds them
  // anew from `initial`.
  Request hop{.method = req.method, .url = url.String(), .headers = initial, .body = std::move(req.body)};
  URL hopURL = url;
  std::optional<std::string> initialAddr;  // made by the first redirect
  bool bodyDropped = false;
  // Once the chain has left the first host for one that is not below it,
  // the caller's credentials are not sent again, wherever it goes next.
  bool credentialsDropped = false;
  int sent = 0;

  auto urlError = [&](const URL& at, const Error& cause) {
    return Error::Wrapped(fmt::format("{} {}: {}", op, Quote(RedactedURL(at)), cause.Text()), cause);
  };

  for (;;) {
    // One hop: the checks, credentials from the URL, the jar's cookies. The
    // body is lent to the hop, not copied.
    Request wire{.method = hop.method, .url = hop.url, .headers = std::move(hop.headers), .body = std::move(hop.body)};
    if (!hopURL.user.empty() && wire.headers.Get("Authorization").empty()) {
      const auto colon = hopURL.user.find(':');
      auto name = PathUnescape(hopURL.user.substr(0, colon));
      auto pass = colon == std::string::npos ? Result<std::string>("") : PathUnescape(hopURL.user.substr(colon + 1));
      wire.headers.Set("Authorization", "Basic " + Base64Encode((name ? *name : "") + ":" + (pass ? *pass : "")));
    }
    if (opts.jar) {
      if (std::string jc = opts.jar->CookieHeader(hopURL); !jc.empty()) {
        const std::string have = wire.headers.Get("Cookie");
        wire.headers.Set("Cookie", have.empty() ? std::move(jc) : have + "; " + jc);
      }
    }
    if (auto ok = detail::CheckHop(wire, hopURL); !ok) return Fail(urlError(hopURL, ok.error()));
    ++sent;
    auto resp = transport->RoundTrip(hctx, wire, opts.maxBody);
    hop.body = std::move(wire.body);
    if (!resp) {
      Error cause = resp.error();
      if (clientDeadline && Context::Clock::now() > *clientDeadline)
        cause = Error::Wrapped(cause.Text() + " (Client.Timeout exceeded while awaiting headers)", cause);
      return Fail(urlError(hopURL, cause));
    }
    resp->url = hop.url;
    std::vector<std::string> setCookies;
    for (const auto& h : resp->headers.list)
      if (EqualFold(h.name, "Set-Cookie")) setCookies.push_back(h.value);
    if (opts.jar && !setCookies.empty()) opts.jar->SetCookies(hopURL, setCookies);

    // Whether and how to go on.
    const int st = resp->status;
    const bool seeOther = st == 301 || st == 302 || st == 303;
    if (!seeOther && st != 307 && st != 308) return resp;
    const std::string loc = resp->headers.Get("Location");
    if (loc.empty()) return resp;
    auto locURL = ParseURL(loc);
    if (!locURL)
      return Fail(urlError(
          hopURL, Error(fmt::format("failed to parse Location header {}: {}", Quote(loc), locURL.error().Text()))));
    URL next = ResolveReference(hopURL, *locURL);

    if (seeOther && hop.method != "HEAD") {
      hop.method = "GET";
      hop.body.reset();
      bodyDropped = true;
    }
    // The caller's cookies that this response replaces are not sent again.
    if (!callerCookies.empty()) {
      bool changed = false;
      for (const auto& sc : setCookies)
        if (auto name = SetCookieName(sc); !name.empty()) changed |= callerCookies.erase(name) != 0;
      if (changed) {
        std::vector<std::string> pairs;
        for (const auto& [name, list] : callerCookies) pairs.insert(pairs.end(), list.begin(), list.end());
        std::ranges::sort(pairs);
        std::string joined;
        for (const auto& p : pairs) joined += (joined.empty() ? "" : "; ") + p;
        initial.Set("Cookie", std::move(joined));
      }
    }
    if (!initialAddr) initialAddr = detail::CanonicalAddr(url);
    if (!credentialsDropped && !IsDomainOrSubdomain(detail::CanonicalAddr(next), *initialAddr))
      credentialsDropped = true;
    hop.headers.list.clear();
    for (const auto& h : initial.list) {
      if (credentialsDropped && IsCredentialHeader(h.name)) continue;
      if (bodyDropped && IsBodyHeader(h.name)) continue;
      hop.headers.list.push_back(h);
    }
    if (!(hopURL.scheme == "https" && next.scheme == "http")) hop.headers.Set("Referer", RefererFor(hopURL));
    if (!opts.follow) return resp;
    if (sent >= 10) {
      // The text names the Location as the response wrote it, a password
      // in it replaced.
      return Fail(Error(fmt::format("{} {}: stopped after 10 redirects", op, Quote(RedactPassword(loc, "***")))));
    }
    hopURL = std::move(next);
    hop.url = hopURL.String();
  }
}

}  // namespace platform::http
