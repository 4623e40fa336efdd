#pragma once
// An in-memory cookie jar after RFC 6265, without a public-suffix list:
// the cookie store of one session. Safe to share between threads.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/url.h"

namespace platform::http {

class CookieJar {
 public:
  // Wall-clock time for expiry; the system clock when empty.
  using Now = std::function<std::chrono::system_clock::time_point()>;
  explicit CookieJar(Now now = {});
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Takes the Set-Cookie header values of a response to `u` (an absolute
  // http or https URL). Values that do not parse, or that the rules refuse
  // (a foreign domain, a secure cookie from plain http ...), are ignored.
  void SetCookies(const URL& u, std::span<const std::string> setCookieValues);
  // The Cookie header value for a request to `u`: "name=value" pairs joined
  // by "; " in the RFC's order (longer paths first, then older first), or ""
  // when none applies. Expired cookies are dropped on the way.
  [[nodiscard]] std::string CookieHeader(const URL& u);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
