#pragma once
// URL references after RFC 3986, kept the way links are used throughout the
// system: the host together with its port, the path decoded, the query as
// written. Parsing is lenient where links in the wild are (blanks, non-ASCII
// bytes, stray "%" in a query, control characters in a fragment) and strict
// about control characters elsewhere, bad escapes in path, host and fragment,
// and ports that are not numbers.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/error.h"

namespace platform {

struct URL {
  std::string scheme{};       // lower-cased; "" for a relative reference
  std::string opaque{};       // "x@y" of "mailto:x@y": what follows a scheme without "/", as written
  std::string user{};         // userinfo as written (still escaped), without the "@"
  bool emptyUser = false;     // an "@" with nothing before it ("ftp://@"): kept, and written back
  std::string host{};         // decoded host with ":port" when the link names one; IPv6 in brackets
  std::string path{};         // decoded
  std::string rawPath{};      // the path as written, set only when it differs from EscapedPath's default
  bool omitHost = false;      // "scheme:/path": no "//" to write back
  bool forceQuery = false;    // a "?" with nothing after it
  std::string rawQuery{};     // the text after "?", exactly as written
  std::string fragment{};     // decoded
  std::string rawFragment{};  // the fragment as written, set only when it differs from the default

  // The reference written out again: path and fragment escaped, the query as is.
  [[nodiscard]] std::string String() const;
  // The host without port and without IPv6 brackets.
  [[nodiscard]] std::string Hostname() const;
  // The port digits, "" when there is none.
  [[nodiscard]] std::string Port() const;
  // The escaped path: rawPath when it is a valid encoding of path, else path escaped.
  [[nodiscard]] std::string EscapedPath() const;
  // The escaped fragment, chosen like EscapedPath.
  [[nodiscard]] std::string EscapedFragment() const;
  // Whether the reference names a userinfo, the empty one included.
  [[nodiscard]] bool HasUser() const { return !user.empty() || emptyUser; }
  // Whether the reference has a scheme.
  [[nodiscard]] bool IsAbs() const { return !scheme.empty(); }

  bool operator==(const URL&) const = default;
};

// Parses an absolute URL or a relative reference ("abc" is a path). Fails
// with `parse "<text>": <reason>` for control characters before "#", a missing scheme
// before ":", a colon in the first segment of a relative path, invalid
// userinfo, a host with a bad escape, forbidden character, malformed IP
// literal or non-numeric port, and bad escapes in path or fragment.
[[nodiscard]] Result<URL> ParseURL(std::string_view text);

// `ref` resolved against `base` (RFC 3986 section 5.2, dot segments removed).
// A non-empty resolved path always starts with "/". Never fails.
[[nodiscard]] URL ResolveReference(const URL& base, const URL& ref);

// `text` with the password of its user info replaced by `mask`, every other
// part as written: "xxxxx" is the form of Go's URL.Redacted(), "***" the one
// of its client's errors. Found as parsing finds it, whether or not the
// rest parses; a text that names no password comes back unchanged.
[[nodiscard]] std::string RedactPassword(std::string_view text, std::string_view mask = "xxxxx");

// Percent-decodes a path segment: "%XX" becomes the byte, "+" stays. Fails
// with `invalid URL escape "%.."` for a "%" not followed by two hex digits.
[[nodiscard]] Result<std::string> PathUnescape(std::string_view s);
// Escapes for one path segment ("/" included) with upper-case hex digits.
[[nodiscard]] std::string PathEscape(std::string_view s);
// Escapes for a query component: ASCII letters, digits and "-_.~" stay, a
// blank becomes "+", every other byte "%XX" with upper-case hex digits.
[[nodiscard]] std::string QueryEscape(std::string_view s);

// "name=value" pairs, each side QueryEscape'd, joined by "&", in the order given.
[[nodiscard]] std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);
// The same, ordered by name in byte order; several values of one name keep their order.
using Values = std::map<std::string, std::vector<std::string>>;
[[nodiscard]] std::string EncodeFormSorted(const Values& fields);
[[nodiscard]] std::string EncodeFormSorted(const std::map<std::string, std::string>& fields);

}  // namespace platform
