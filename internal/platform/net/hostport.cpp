/*
 * Cuts an address string into host and port, and turns IP text into 16 bytes. Both parsers eat a
 * string_view from the front and succeed only once it is empty, so trailing text is refused.
 * parseIPv6 hands a dotted tail to parseIPv4, which also writes the prefix that IsIPv4 tests and
 * IsLoopback branches on. The host and port are views into the caller's string and must not
 * outlive it.
 */
#include "internal/platform/net/hostport.h"

#include <cstring>

namespace platform {

namespace {

// Go's bound for the digits of one part: past it the part is no number.
constexpr int kBig = 0xFFFFFF;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<IP> parseIPv4(std::string_view s) {
  IP ip{};
  ip[10] = ip[11] = 0xff;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t c = 0;
    int n = 0;
    for (; c < s.size() && s[c] >= '0' && s[c] <= '9'; ++c) {
      n = n * 10 + (s[c] - '0');
      // Tested after each digit, so n cannot overflow however long the run is: 99999999999 stops
      // at its eighth digit.
      if (n >= kBig) return std::nullopt;
    }
    if (c == 0 || n > 0xFF || (c > 1 && s[0] == '0')) return std::nullopt;
    ip[12 + i] = static_cast<uint8_t>(n);
    s.remove_prefix(c);
  }
  if (!s.empty()) return std::nullopt;
  return ip;
}

std::optional<IP> parseIPv6(std::string_view s, IPv6Groups groups) {
  IP ip{};
  int ellipsis = -1;  // the byte where "::" stands
  if (s.starts_with("::")) {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return ip;
  }
  int i = 0;  // bytes filled
  while (i < 16) {
    size_t c = 0;
    int n = 0;
    for (; c < s.size() && hexValue(s[c]) >= 0; ++c) {
      n = n * 16 + hexValue(s[c]);
      if (n >= kBig) return std::nullopt;
    }
    if (c == 0 || n > 0xFFFF || (groups == IPv6Groups::kUpToFourDigits && c > 4)) return std::nullopt;
    // The digits of this group are still in s, so parseIPv4 sees the whole tail, and n, its first
    // part read as hex, is dropped.
    if (c < s.size() && s[c] == '.') {
      // The IPv4 tail: the last 32 bits, or anywhere after a "::".
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return std::nullopt;
      const auto v4 = parseIPv4(s);
      if (!v4) return std::nullopt;
      std::memcpy(&ip[i], &(*v4)[12], 4);
      i += 4;
      s = {};
      break;
    }
    ip[i] = static_cast<uint8_t>(n >> 8);
    ip[i + 1] = static_cast<uint8_t>(n);
    i += 2;
    s.remove_prefix(c);
    if (s.empty()) break;
    // A single colon at the end fails here, which also keeps s[0] valid after the removal below.
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    // For 2001::F, i is 4 and ellipsis 2, so gap is 12: bytes 2-3 move to 14-15 and bytes 2-13
    // become zero. The ranges can overlap, hence memmove.
    const int gap = 16 - i;
    std::memmove(&ip[ellipsis + gap], &ip[ellipsis], static_cast<size_t>(i - ellipsis));
    std::memset(&ip[ellipsis], 0, static_cast<size_t>(gap));
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for one group at least
  }
  return ip;
}

}  // namespace

std::optional<HostPort> SplitHostPort(std::string_view hp) {
  const size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;
  HostPort out;
  size_t j = 0, k = 0;  // no '[' from j on, no ']' from k on
  if (hp[0] == '[') {
    const size_t end = hp.find(']');
    if (end == std::string_view::npos || end + 1 != i) return std::nullopt;
    out.host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    out.host = hp.substr(0, i);
    if (out.host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // Past the outer pair, if there was one, a bracket anywhere fails, in the port too: [foo]:b]ar.
  if (hp.find('[', j) != std::string_view::npos || hp.find(']', k) != std::string_view::npos) return std::nullopt;
  out.port = hp.substr(i + 1);
  return out;
}

std::optional<IP> ParseIP(std::string_view s, IPv6Groups groups) {
  for (char c : s) {
    if (c == '.') return parseIPv4(s);
    if (c == ':') return parseIPv6(s, groups);
  }
  return std::nullopt;
}

bool IsIPv4(const IP& ip) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), kPrefix, sizeof kPrefix) == 0;
}

bool IsLoopback(const IP& ip) {
  if (IsIPv4(ip)) return ip[12] == 127;
  static constexpr IP kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kLoopback6;
}

}  // namespace platform
