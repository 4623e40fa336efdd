/*
 * Checks the choice of proxy with environments built by hand, so the variables of the test process
 * play no part. One test runs many URLs against a single configuration that mixes the kinds of
 * NO_PROXY entries, one runs many configurations against a fixed http and https URL, and the last
 * covers the refusal under CGI.
 */
#include "internal/platform/net/http/http_proxy.h"

#include <gtest/gtest.h>

namespace platform::http::detail {
namespace {

TEST(ProxyConfig, Choice) {
  const ProxyEnv env{.httpProxy = "proxy.local:3128",
                     .httpsProxy = "https://sec.local:8443",
                     .noProxy =
                         " Example.COM, .skip.org, *.star.net, 10.0.0.0/8, 192.168.1.5, [::5]:8080, fd00::/8, "
                         "only.port:81, 1.2.3.4:9"};
  const ProxyConfig cfg(env);
  const std::pair<std::string, std::string> cases[] = {
      {"http://host.net/", "http://proxy.local:3128"},
      {"https://host.net/", "https://sec.local:8443"},
      // Loopback and localhost never go through a proxy.
      {"http://127.0.0.1:8080/", ""},
      {"http://127.5.6.7/", ""},
      {"http://[::1]:80/", ""},
      {"http://localhost:9/", ""},
      // NO_PROXY: a name matches itself and its subdomains, ".x" and "*.x" only subdomains.
      {"http://example.com/", ""},
      {"http://www.example.com/", ""},
      {"http://notexample.com/", "http://proxy.local:3128"},
      {"http://skip.org/", "http://proxy.local:3128"},
      {"http://a.skip.org/", ""},
      {"http://star.net/", "http://proxy.local:3128"},
      {"http://a.star.net/", ""},
      {"http://10.20.30.40/", ""},
      {"http://11.0.0.1/", "http://proxy.local:3128"},
      {"http://192.168.1.5/", ""},
      {"http://[::5]:8080/", ""},
      {"http://[::5]:8081/", "http://proxy.local:3128"},
      {"http://[fd00::9]/", ""},
      {"http://only.port:81/", ""},
      {"http://only.port/", "http://proxy.local:3128"},
      {"http://1.2.3.4:9/", ""},
      {"http://1.2.3.4/", "http://proxy.local:3128"},
      // Addresses in the forms the platform's clients accept, and not others.
      {"http://[::ffff:10.1.2.3]/", ""},
      {"http://010.1.2.3/", "http://proxy.local:3128"},
      {"http://[::ffff:192.168.1.5]/", ""},
  };
  for (const auto& [url, want] : cases) {
    auto got = cfg.ProxyFor(*ParseURL(url));
    ASSERT_TRUE(got) << url;
    EXPECT_EQ(*got, want) << url;
  }
}

TEST(ProxyConfig, Variants) {
  const auto http = *ParseURL("http://h/");
  const auto https = *ParseURL("https://h/");
  struct Case {
    std::string name;
    ProxyEnv env;
    std::string forHTTP, forHTTPS;
  } cases[] = {
      {"none", {}, "", ""},
      {"http only", {.httpProxy = "http://p:1"}, "http://p:1", ""},
      {"socks5 lets the proxy resolve", {.httpsProxy = "socks5://s:1080"}, "", "socks5h://s:1080"},
      {"credentials kept", {.httpProxy = "http://u:pw@p:1"}, "http://u:pw@p:1", ""},
      {"star", {.httpProxy = "p:1", .noProxy = "*"}, "", ""},
      {"unusable value", {.httpProxy = "p\x01:1"}, "", ""},
  };
  for (const auto& c : cases) {
    const ProxyConfig cfg(c.env);
    // A failure becomes "error", which no row expects, so it shows up as a mismatch.
    EXPECT_EQ(cfg.ProxyFor(http).value_or("error"), c.forHTTP) << c.name;
    EXPECT_EQ(cfg.ProxyFor(https).value_or("error"), c.forHTTPS) << c.name;
  }
}

TEST(ProxyConfig, RefusesHTTPProxyUnderCGI) {
  const ProxyConfig cfg(ProxyEnv{.httpProxy = "p:1", .httpsProxy = "p:2", .cgi = true});
  auto r = cfg.ProxyFor(*ParseURL("http://h/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy");
  // The CGI flag blocks the http proxy alone; https still gets its own.
  EXPECT_EQ(cfg.ProxyFor(*ParseURL("https://h/")).value_or("error"), "http://p:2");
}

}  // namespace
}  // namespace platform::http::detail
