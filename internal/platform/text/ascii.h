#pragma once
// ASCII case mapping and comparison: only A-Z and a-z change or fold, every
// other byte (UTF-8 included) stays as it is. For the Unicode mapping see
// ToLower in text.h. Protocol words (header names, schemes, cookie
// attributes, environment names on Windows) fold this way, never by locale.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

[[nodiscard]] constexpr bool IsUpperASCII(char c) { return c >= 'A' && c <= 'Z'; }
[[nodiscard]] constexpr bool IsLowerASCII(char c) { return c >= 'a' && c <= 'z'; }
[[nodiscard]] constexpr bool IsLetterASCII(char c) { return IsUpperASCII(c) || IsLowerASCII(c); }
// Whether every byte is below 0x80.
[[nodiscard]] constexpr bool IsASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

[[nodiscard]] constexpr char LowerASCII(char c) { return IsUpperASCII(c) ? static_cast<char>(c - 'A' + 'a') : c; }
[[nodiscard]] constexpr char UpperASCII(char c) { return IsLowerASCII(c) ? static_cast<char>(c - 'a' + 'A') : c; }

[[nodiscard]] inline std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}
[[nodiscard]] inline std::string UpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperASCII(c);
  return out;
}

// LowerASCII of printable ASCII; nullopt when a byte is outside ' '..'~'
// (Go's net/http/internal/ascii.ToLower, which cookie attributes go through).
[[nodiscard]] inline std::optional<std::string> LowerPrintableASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c < ' ' || c > '~') return std::nullopt;
    c = LowerASCII(c);
  }
  return out;
}

// Equal after LowerASCII of both.
[[nodiscard]] constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  return true;
}

// Whether `s` begins with `prefix`, compared as EqualFoldASCII compares.
[[nodiscard]] constexpr bool HasPrefixFoldASCII(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

}  // namespace platform
