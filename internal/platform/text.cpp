/*
 * Decodes, encodes and trims UTF-8, with U+FFFD standing for whatever is malformed. TrimSpace
 * peels code points off the front with DecodeRune, then off the back with DecodeLastRune, which
 * finds a lead byte and leaves the verdict to DecodeRune, so both ends follow the same rules. The
 * trimmed result is a view into the caller's bytes and lives no longer than they do.
 */
#include "internal/platform/text.h"

namespace platform {

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

Rune DecodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (s.size() <= need) return {0xFFFD, 1};
  for (size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 A0 would otherwise decode to a space.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, need + 1};
}

Rune DecodeLastRune(std::string_view s) {
  // A sequence is at most four bytes: find the last lead byte within reach and
  // accept it only if it decodes to exactly the rest of the string.
  const size_t n = s.size();
  const size_t lo = n >= 4 ? n - 4 : 0;
  for (size_t start = n; start-- > lo;) {
    const auto b = static_cast<unsigned char>(s[start]);
    if ((b & 0xC0) != 0x80) {
      const Rune r = DecodeRune(s.substr(start));
      // For C3 A9 A9 the lead at 0 covers two bytes of three, so the last byte counts as invalid
      // by itself.
      if (start + r.len == n) return r;
      break;
    }
  }
  return {0xFFFD, 1};
}

void AppendUTF8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    if (!IsSpace(r.cp)) break;
    s.remove_prefix(r.len);
  }
  while (!s.empty()) {
    const Rune r = DecodeLastRune(s);
    if (!IsSpace(r.cp)) break;
    s.remove_suffix(r.len);
  }
  return s;
}

}  // namespace platform
