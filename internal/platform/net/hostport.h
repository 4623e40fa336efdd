#pragma once
// Host and port of an address, and IP addresses, read as Go's net package
// reads them (SplitHostPort, ParseIP).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

struct HostPort {
  std::string_view host;  // without the brackets of "[v6]:port"
  std::string_view port;  // may be empty ("host:")
};

// "host:port" or "[host]:port", the port after the last colon. nullopt
// where net.SplitHostPort fails: no colon, a colon in a host without
// brackets, a "[" without its "]" just before the last colon, or any other
// bracket.
[[nodiscard]] std::optional<HostPort> SplitHostPort(std::string_view hostport);

// An address in 16 bytes, IPv4 as ::ffff:a.b.c.d (Go's net.IP).
using IP = std::array<uint8_t, 16>;

// What a group of an IPv6 address may be: any number of hex digits whose
// value fits into 16 bits ("00001" is 1), as net.ParseIP of Go 1.19 reads
// it; or one to four digits, as RFC 4291 writes them and netip.ParseAddr
// and the URL grammar read them.
enum class IPv6Groups { kAnyDigits, kUpToFourDigits };

// Dotted decimal IPv4 (four parts, none above 255, no leading zero) or
// IPv6 (at most one "::", a dotted IPv4 tail in the last 32 bits); no zone,
// no brackets. Which of the two is decided by the first '.' or ':'.
// nullopt for anything else.
[[nodiscard]] std::optional<IP> ParseIP(std::string_view s, IPv6Groups groups);

// Whether `ip` is an IPv4 address (::ffff:a.b.c.d).
[[nodiscard]] bool IsIPv4(const IP& ip);
// 127.0.0.0/8 or ::1.
[[nodiscard]] bool IsLoopback(const IP& ip);

}  // namespace platform
