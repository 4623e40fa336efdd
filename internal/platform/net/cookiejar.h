#pragma once
// An in-memory cookie jar after RFC 6265, without a public-suffix list:
// the cookie store of one session. Safe to share between threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/net/url.h"

namespace platform::http {

// One Set-Cookie header value as an HTTP client reads it.
struct SetCookie {
  std::string name;
  std::string value;   // without the double quotes around it, if any
  std::string path;    // "" when absent
  std::string domain;  // as written, "" when absent
  // Absent when missing or not a date of the accepted forms. Dates beyond the
  // clock's range (about 1678 to 2262) are clamped to its ends, which changes
  // no comparison with a present-day clock.
  std::optional<std::chrono::system_clock::time_point> expires;
  int64_t maxAge = 0;  // 0: not given (or unreadable), -1: delete now, else seconds
  bool secure = false;
  bool httpOnly = false;
};

// Reads one Set-Cookie value. nullopt when it holds no cookie: no "=" in the
// first part, a name that is not a token, or a value with a byte a cookie
// value cannot hold (control, non-ASCII, '"', ';', '\\'). Attributes that are
// unknown or unreadable are skipped.
[[nodiscard]] std::optional<SetCookie> ParseSetCookie(std::string_view line);

// Reads an Expires date, "Mon, 02 Jan 2006 15:04:05 GMT" or with "-" between
// day, month and year. Zone names are read as UTC. nullopt for anything else.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> ParseCookieDate(std::string_view text);

class CookieJar {
 public:
  // Wall-clock time for expiry; the system clock when empty.
  using Now = std::function<std::chrono::system_clock::time_point()>;
  explicit CookieJar(Now now = {});
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Takes the Set-Cookie header values of a response to `u` (an absolute
  // http or https URL; others are ignored). Values that do not parse, or
  // that the rules refuse (a foreign or malformed domain, an IP address other
  // than the host's), are ignored. A secure cookie is stored from plain http
  // too, but only sent over https. Max-Age <= 0 or a past Expires deletes.
  void SetCookies(const URL& u, std::span<const std::string> setCookieValues);
  // The Cookie header value for a request to `u`: "name=value" pairs joined
  // by "; " in the RFC's order (longer paths first, then older first), or ""
  // when none applies. Expired cookies are dropped on the way.
  [[nodiscard]] std::string CookieHeader(const URL& u);

  struct Cookie {
    std::string name, value, domain, path;
    bool hostOnly = false, secure = false, httpOnly = false;
    bool persistent = false;  // has an expiry; a session cookie otherwise
    std::chrono::system_clock::time_point expires{}, creation{};
  };
  // Every stored cookie, expired ones not yet dropped included, ordered by
  // domain, path and name.
  [[nodiscard]] std::vector<Cookie> Cookies() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
