#pragma once
// HTTP for plugin runtimes: one request with its redirects and cookies
// (`Do`), over a transport that carries single hops and pools connections.
// The transport is shared by every short-lived client of a plugin call; the
// redirect loop and the cookie jar are ours so that every hop is seen.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/net/url.h"

namespace platform::http {

class CookieJar;

struct Header {
  std::string name{};
  std::string value{};
  bool operator==(const Header&) const = default;
};

// Header lists keep their order; names compare without regard to case.
struct Headers {
  std::vector<Header> list{};

  // The first value under `name`, or "" when there is none.
  [[nodiscard]] std::string Get(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const;
  // Replaces every value under `name` by one value, keeping the first
  // position; appends when the name is new.
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
};

// "content-type" -> "Content-Type": the first letter and every letter after
// "-" upper case, the others lower case. Names that are not tokens are
// returned unchanged.
[[nodiscard]] std::string CanonicalHeaderKey(std::string_view name);

struct Request {
  std::string method = "GET";  // upper case as sent
  std::string url{};           // absolute http or https URL
  Headers headers{};
  std::optional<std::string> body{};  // absent: no body at all
};

struct Response {
  int status = 0;
  std::string url{};  // the URL of the request that produced this response
  Headers headers{};  // as received, names in canonical form; a gzip body arrives decoded, without Content-Encoding and
                      // Content-Length, a chunked one without Transfer-Encoding and Content-Length
  std::string body{};  // at most the reader's cap
};

// Carries one request, no redirects followed, no cookies added. Safe to use
// from any number of threads at once.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends `req` and reads at most `maxBody` bytes of the body. Asks for gzip
  // and decodes it (the cap counting decoded bytes) unless the request sets
  // Accept-Encoding or Range or is a HEAD. Fails only when no response
  // arrived (a header, method or head size refused as Do refuses them,
  // connection, TLS, the end of `ctx` before the headers, with ctx.Err() as
  // the error) or its head is refused: Content-Length headers that disagree
  // or are no number, in Go's words, and a head beyond the transport
  // library's bounds (a line of 100 KiB, 300 KiB in all). A pooled
  // connection on which bytes arrived unasked is closed, never read as a
  // response. A body that breaks off after the headers, or ctx ending while
  // it is read, gives the bytes read so far without an error. Sends exactly the
  // request's headers (names in canonical form, values trimmed; Host,
  // Content-Length, Transfer-Encoding and Trailer of the caller ignored, an
  // empty User-Agent not sent) plus Host, Content-Length for a body (and "0"
  // for POST, PUT and PATCH without one) and Accept-Encoding as above; none
  // of the transport library's own defaults. User info in the URL is not
  // sent: Do turns it into Authorization.
  [[nodiscard]] virtual Result<Response> RoundTrip(const Context& ctx, const Request& req, size_t maxBody) = 0;
};

// The process-wide transport over the system's network stack, created on
// first use: one connection pool, proxies from the environment, TLS
// certificates checked against the system's store.
[[nodiscard]] std::shared_ptr<Transport> DefaultTransport();
// A transport like the default one with a connection pool of its own. Its
// event thread and libcurl are started by the first request; destroying it
// closes its connections.
[[nodiscard]] std::shared_ptr<Transport> NewTransport();

// A URL as a Referer carries it: without user info and fragment.
[[nodiscard]] std::string RefererFor(URL u);

inline constexpr size_t kMaxBody = size_t{4} << 20;

struct ClientOptions {
  std::shared_ptr<Transport> transport{};  // null: DefaultTransport()
  std::shared_ptr<CookieJar> jar{};        // null: no cookies
  bool follow = true;                      // false: the first response is the result
  std::chrono::milliseconds timeout{0};    // for the whole exchange, redirects and body included; 0: none
  size_t maxBody = kMaxBody;
};

// Sends `req` as a browser-like client does. Before anything is sent it
// refuses a method that is not a token (`net/http: invalid method "G T"`)
// and a URL that does not parse (the parse error), and on every hop a header
// name that is not a token or a value with a control character other than
// tab, a scheme other than http and https, and a URL without a host. Adds
// the jar's cookies to every hop (after a Cookie of the caller's) and
// stores the cookies of every response, redirects included; user info in
// the URL becomes Basic Authorization unless the caller set one. Follows
// 301, 302, 303, 307 and 308 with a Location, at most nine in a row (the
// tenth fails with "stopped after 10 redirects", naming that Location, a
// password in it as "***"); 301, 302 and 303 turn into GET without a body
// and without the body's headers, except for HEAD; 307 and 308 keep method
// and body. Once a hop goes to a host (with port) that is neither the first
// request's nor below it, the caller's Authorization, Cookie and
// Proxy-Authorization (and their kin) are dropped for the rest of the chain.
// Sets Referer, without user info and fragment, on a followed hop except
// from https to http. With follow false the first
// response, a 3xx one included, is the result. Every other error reads as
// Go's client words it, `Get "<url>": <reason>` (the method with a capital
// initial, a password in the URL as "***") and wraps the reason, so that
// ErrCanceled and ErrDeadlineExceeded are found through Cause(); when the
// client's own time-out ended the exchange, the reason is followed by
// " (Client.Timeout exceeded while awaiting headers)".
[[nodiscard]] Result<Response> Do(const Context& ctx, Request req, const ClientOptions& opts);

}  // namespace platform::http
