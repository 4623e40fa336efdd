#pragma once
// Pieces shared by the redirect loop and the transports: the request checks
// that must hold before anything goes on the wire, and the URL forms used
// for the request line, Host and error texts.

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/net/http/http.h"
#include "internal/platform/net/url.h"

namespace platform::http::detail {

// A non-empty run of token characters (RFC 7230): what methods and header
// names must be.
[[nodiscard]] bool IsToken(std::string_view s);
// No control character other than horizontal tab.
[[nodiscard]] bool ValidHeaderValue(std::string_view v);
[[nodiscard]] bool EqualFold(std::string_view a, std::string_view b);

// The most a request head (request line and header lines) may take. Go
// sets no bound; libcurl builds the head, with a body below 64 KiB, in a
// buffer of 1 MiB and fails beyond it as if memory had run out.
inline constexpr size_t kMaxRequestHead = size_t{896} << 10;

// The checks a transport makes before sending one hop of `req` to `u`:
// header names and values, the scheme, the method, the host and the size of
// the head. Fails with the bare reason ("net/http: invalid header field
// value for \"X\"", "request headers too large: ...").
[[nodiscard]] Status CheckHop(const Request& req, const URL& u);

// "host:port" with the scheme's port when the URL names none, the form in
// which hosts are compared and proxies chosen.
[[nodiscard]] std::string CanonicalAddr(const URL& u);

}  // namespace platform::http::detail
