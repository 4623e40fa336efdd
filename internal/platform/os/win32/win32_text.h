#pragma once
// UTF-8 <-> UTF-16 for the Windows side of the platform layer. Windows takes
// names, command lines and environment blocks in UTF-16 (the "W" functions);
// the narrow code page is not UTF-8, so every call converts here and never
// goes through the "A" functions.
//
// The conversion is WTF-8, as Go's syscall package does it on Windows: a lone
// surrogate from the system (Windows names may hold one) becomes its three-byte
// form and back, so a name read from a folder can be opened again. Invalid
// UTF-8 becomes U+FFFD, one per bad byte. A NUL is kept: callers that hand the
// result to the system as a C string check for it first (HasNul).
//
// Internal to the platform layer; needs no system header, so the core is
// portable and is tested on every system.

#include <string>
#include <string_view>

namespace platform {

// UTF-8 (or WTF-8) to UTF-16.
[[nodiscard]] inline std::u16string ToUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = p[i];
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      cp = (char32_t(c & 0x1F) << 6) | (p[i + 1] & 0x3F);
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      const char32_t v = (char32_t(c & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      if (v >= 0x800) {  // surrogates allowed: WTF-8
        cp = v;
        len = 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      const char32_t v = (char32_t(c & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) |
                         (char32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

// UTF-16 to UTF-8; a lone surrogate is written in its three-byte form.
[[nodiscard]] inline std::string FromUTF16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Whether `s` holds a NUL, which no system name or argument may contain.
[[nodiscard]] inline bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// UTF-8 to the system's wide string.
[[nodiscard]] inline std::wstring Widen(std::string_view s) {
  const std::u16string u = ToUTF16(s);
  return std::wstring(u.begin(), u.end());
}

// The system's wide string (`n` units, or up to the NUL when `n` is npos) to UTF-8.
[[nodiscard]] inline std::string Narrow(const wchar_t* s, size_t n = std::wstring_view::npos) {
  if (s == nullptr) return {};
  const std::wstring_view w = n == std::wstring_view::npos ? std::wstring_view(s) : std::wstring_view(s, n);
  return FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}
[[nodiscard]] inline std::string Narrow(std::wstring_view w) { return Narrow(w.data(), w.size()); }
#endif

}  // namespace platform
