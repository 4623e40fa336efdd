/*
 * Turns the proxy variables of the environment into a decision for one request.
 * ProxyEnvFromProcess takes a snapshot of the variables; the constructor parses it once into a
 * proxy per scheme and three lists of exceptions: addresses, address ranges and domain suffixes.
 * ProxyFor picks the proxy by the URL's scheme, then asks useProxy whether an exception calls for
 * a direct connection. The configuration is not altered after construction, so a variable changed
 * later has no effect on it.
 */
#include "internal/platform/net/http/http_proxy.h"

#include <charconv>

#include "internal/platform/net/hostport.h"
#include "internal/platform/net/http/http_internal.h"
#include "internal/platform/os/env.h"
#include "internal/platform/text/ascii.h"
#include "internal/platform/text/text.h"

namespace platform::http::detail {

namespace {

std::string Env(const char* upper, const char* lower) {
  // A variable that is set but empty counts as unset, so an empty upper-case one still lets the
  // lower-case one through.
  for (const char* name : {upper, lower})
    if (auto v = LookupEnv(name); v && !v->empty()) return *v;
  return {};
}

// RFC 3986's address grammar (at most four hex digits a group), as the
// platform's other clients read addresses.
std::optional<IP> parseIP(std::string_view s) { return ParseIP(s, IPv6Groups::kUpToFourDigits); }

// A proxy value as written; without a usable scheme "http://" is assumed.
std::optional<URL> ParseProxy(const std::string& v) {
  if (v.empty()) return std::nullopt;
  auto u = ParseURL(v);
  if (u && (u->scheme == "http" || u->scheme == "https" || u->scheme == "socks5")) return *u;
  if (auto w = ParseURL("http://" + v)) return *w;
  return std::nullopt;
}

}  // namespace

ProxyEnv ProxyEnvFromProcess() {
  const auto cgi = LookupEnv("REQUEST_METHOD");
  return ProxyEnv{.httpProxy = Env("HTTP_PROXY", "http_proxy"),
                  .httpsProxy = Env("HTTPS_PROXY", "https_proxy"),
                  .noProxy = Env("NO_PROXY", "no_proxy"),
                  .cgi = cgi && !cgi->empty()};
}

ProxyConfig::ProxyConfig(const ProxyEnv& env)
    : http_(ParseProxy(env.httpProxy)), https_(ParseProxy(env.httpsProxy)), cgi_(env.cgi) {
  std::string_view list = env.noProxy;
  while (!list.empty()) {
    const auto comma = list.find(',');
    // Entries are lowered here and the host in useProxy, which lets both be compared byte by byte.
    std::string p = LowerASCII(TrimSpace(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (p.empty()) continue;
    if (p == "*") {
      all_ = true;
      return;
    }
    if (const auto slash = p.find('/'); slash != std::string::npos) {
      const std::string addr = p.substr(0, slash), len = p.substr(slash + 1);
      int bits = -1;
      const auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), bits);
      // The whole length must be a number, since from_chars stops at the first other character. An
      // entry that fails here goes on to be read as a host.
      if (auto ip = parseIP(addr); ip && ec == std::errc{} && end == len.data() + len.size() && !len.empty()) {
        const bool v4 = addr.find(':') == std::string::npos;
        if (bits >= 0 && bits <= (v4 ? 32 : 128)) {
          cidrs_.push_back({*ip, v4 ? bits + 96 : bits, v4});
          continue;
        }
      }
    }
    std::string host = p, port;
    // An entry without a port does not split; it stays whole with an empty port, which matches any
    // port.
    if (auto hp = SplitHostPort(p)) {
      if (hp->host.empty()) continue;
      host = hp->host;
      port = hp->port;
    }
    if (auto ip = parseIP(host)) {
      ips_.push_back({*ip, port});
      continue;
    }
    if (host.empty()) continue;
    if (host.starts_with("*.")) host.erase(0, 1);
    // "example.com" is stored as ".example.com" with matchHost set. The dot keeps "notexample.com"
    // from matching as a suffix.
    const bool matchHost = host.front() != '.';
    if (matchHost) host.insert(0, ".");
    domains_.push_back({host, port, matchHost});
  }
}

bool ProxyConfig::useProxy(const std::string& addr) const {
  if (addr.empty()) return true;
  auto hp = SplitHostPort(addr);
  if (!hp) return false;
  const auto [rawHost, port] = *hp;
  if (rawHost == "localhost") return false;
  const auto ip = parseIP(rawHost);
  if (ip && IsLoopback(*ip)) return false;
  if (all_) return false;
  const std::string host = LowerASCII(TrimSpace(rawHost));
  if (ip) {
    for (const auto& m : cidrs_) {
      if (IsIPv4(*ip) != m.v4) continue;
      bool in = true;
      for (int b = 0; b < m.bits && in; ++b) {
        // Bits count from the top of each byte: b = 9 is byte 1, bit 6.
        const int byte = b / 8, bit = 7 - b % 8;
        in = (((*ip)[byte] >> bit) & 1) == ((m.ip[byte] >> bit) & 1);
      }
      if (in) return false;
    }
    for (const auto& m : ips_)
      if (m.ip == *ip && (m.port.empty() || m.port == port)) return false;
  }
  for (const auto& m : domains_) {
    if (host.ends_with(m.suffix) || (m.matchHost && host == std::string_view(m.suffix).substr(1)))
      if (m.port.empty() || m.port == port) return false;
  }
  return true;
}

Result<std::string> ProxyConfig::ProxyFor(const URL& u) const {
  const std::optional<URL>* proxy = nullptr;
  if (u.scheme == "https") {
    proxy = &https_;
  } else if (u.scheme == "http") {
    proxy = &http_;
    // Decided before the exceptions are looked at, so even a request to localhost fails here.
    if (*proxy && cgi_)
      return Fail("refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy");
  }
  if (proxy == nullptr || !*proxy) return std::string();
  if (!useProxy(CanonicalAddr(u))) return std::string();
  URL p = **proxy;
  if (p.scheme == "socks5") p.scheme = "socks5h";
  std::string out = p.scheme + "://";
  if (!p.user.empty()) out += p.user + "@";
  out += p.host;
  return out;
}

}  // namespace platform::http::detail
