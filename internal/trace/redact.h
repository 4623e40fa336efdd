#pragma once
// Keeps an account's secrets out of a trace: the password and API key
// wherever they stand (as typed, and in the escaped forms of URLs, forms and
// JSON), credentials of Authorization headers, cookie values, and the
// password of a URL's user info. The markers are fixed texts, so that two
// traces of one plugin compare equal whatever account they were made with.

#include <string>
#include <string_view>
#include <vector>

namespace trace {

// What stands in a trace where a secret was.
inline constexpr std::string_view kSecretMarker = "KX-SECRET";

class Redactor {
 public:
  Redactor() = default;
  // `secrets`: the texts never to be written (empty ones are ignored).
  explicit Redactor(const std::vector<std::string>& secrets);

  // `s` with every secret (and its escaped forms) replaced by the marker and
  // the password of every "scheme://user:password@" dropped.
  [[nodiscard]] std::string Text(std::string_view s) const;
  // A header value as it may be written: Authorization and
  // Proxy-Authorization keep their scheme word only, Cookie and Set-Cookie
  // keep names and attributes with each value as Cookie(); others as Text.
  [[nodiscard]] std::string Header(std::string_view name, std::string_view value) const;
  // A cookie's value: "KX-SECRET(<length in bytes>)".
  [[nodiscard]] static std::string Cookie(std::string_view value);
  // The length of the longest text that Text replaces.
  [[nodiscard]] size_t Longest() const { return forms_.empty() ? 0 : forms_.front().size(); }

 private:
  std::vector<std::string> forms_;  // longest first
};

// Whether two header names are the same, ignoring ASCII case.
[[nodiscard]] bool SameName(std::string_view a, std::string_view b);

}  // namespace trace
