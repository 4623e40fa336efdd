#pragma once
// The proxy for a request, chosen from the environment the way the
// platform's other HTTP clients choose it: HTTPS_PROXY for https,
// HTTP_PROXY for http (either spelling, upper case first), NO_PROXY for
// exceptions, loopback and "localhost" always direct, no ALL_PROXY.

#include <optional>
#include <string>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/net/hostport.h"
#include "internal/platform/net/url.h"

namespace platform::http::detail {

struct ProxyEnv {
  std::string httpProxy{};   // HTTP_PROXY or http_proxy
  std::string httpsProxy{};  // HTTPS_PROXY or https_proxy
  std::string noProxy{};     // NO_PROXY or no_proxy
  bool cgi = false;          // REQUEST_METHOD is set: HTTP_PROXY may come from a client's "Proxy:" header
};

// The variables of this process.
[[nodiscard]] ProxyEnv ProxyEnvFromProcess();

class ProxyConfig {
 public:
  explicit ProxyConfig(const ProxyEnv& env);
  // The proxy URL for a request to `u` ("" for a direct connection), in the
  // form the transport library takes ("socks5h://" for a SOCKS5 proxy, so that
  // the proxy resolves names). Fails only for an http request in a CGI
  // environment that names an HTTP proxy. A proxy value that does not parse
  // counts as none.
  [[nodiscard]] Result<std::string> ProxyFor(const URL& u) const;

 private:
  struct IPMatch {
    IP ip;
    std::string port;
  };
  struct CIDRMatch {
    IP ip;
    int bits;  // of the 16 bytes
    bool v4;
  };
  struct DomainMatch {
    std::string suffix;  // with a leading "."
    std::string port;
    bool matchHost;  // the entry named the host itself, not only ".domain"
  };
  [[nodiscard]] bool useProxy(const std::string& addr) const;

  std::optional<URL> http_, https_;
  bool cgi_ = false;
  bool all_ = false;  // NO_PROXY "*"
  std::vector<IPMatch> ips_;
  std::vector<CIDRMatch> cidrs_;
  std::vector<DomainMatch> domains_;
};

}  // namespace platform::http::detail
