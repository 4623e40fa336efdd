/*
 * Turns pieces of scanned JSON text into usable values and runs the scanner as a plain check.
 * Unquote decodes a string literal, FoldEqual compares an object key with a field name regardless
 * of ASCII case, and invalidCharacter words a syntax error. None of them keeps state between
 * calls. Unquote relies on its literal having passed the scan, because it reads the bytes after a
 * backslash directly.
 */
#include <fmt/format.h>

#include "internal/platform/json/json_internal.h"
#include "internal/platform/json/json_read.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/text/text.h"

namespace platform::json {

namespace internal {

std::string invalidCharacter(unsigned char c, std::string_view context) {
  // A byte as Go's syntax errors show it: 'x', '\n', '\x00', 'ÿ' (a byte above
  // 0x7F stands for the Latin-1 character of that number).
  std::string shown;
  if (c == '\'') {
    shown = "'\\''";
  } else if (c == '"') {
    shown = "'\"'";
  } else {
    std::string utf8;
    AppendUTF8(utf8, c);
    const std::string q = Quote(utf8);
    shown = "'" + q.substr(1, q.size() - 2) + "'";
  }
  return fmt::format("invalid character {} {}", shown, context);
}

std::string Unquote(std::string_view lit) {
  // lit must still carry both quotes; a literal of just the two quotes gives an empty s.
  const std::string_view s = lit.substr(1, lit.size() - 2);
  size_t i = plainPrefix<Stop::kStringEnd>(s, 0);
  if (i == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t start = 0;  // s[start, i) is plain and not yet copied
  while (true) {
    out.append(s, start, i - start);
    if (i >= s.size()) return out;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\\') {
      const char e = s[i + 1];
      if (e != 'u') {
        switch (e) {
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          default: out += e;  // " \ /
        }
        i += 2;
      } else {
        char32_t r = static_cast<char32_t>(escapeUnit(s, i));
        i += 6;
        if (r >= 0xD800 && r <= 0xDFFF) {
          const int lo = escapeUnit(s, i);
          if (r <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) {
            r = 0x10000 + ((r - 0xD800) << 10) + static_cast<char32_t>(lo - 0xDC00);
            i += 6;
          } else {
            r = 0xFFFD;  // a lone half of a pair
          }
        }
        AppendUTF8(out, r);
      }
    } else {
      // Non-ASCII (the scanner let no control byte through).
      const Rune r = DecodeRune(s.substr(i));
      if (r.cp == 0xFFFD && r.len == 1) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s, i, r.len);
      }
      i += r.len;
    }
    start = i;
    i += plainPrefix<Stop::kStringEnd>(s, i);
  }
}

// The match is one-sided: the two non-ASCII forms count only in key, and a field with a non-ASCII
// byte never matches.
bool FoldEqual(std::string_view key, std::string_view field) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  size_t i = 0;
  for (const char fc : field) {
    const char f = lower(fc);
    if (i >= key.size()) return false;
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      if (lower(key[i]) != f) return false;
      ++i;
    } else if (f == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      i += 3;
    } else if (f == 's' && key.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      i += 2;
    } else {
      return false;
    }
  }
  // Bytes left over in key mean that it is longer than field.
  return i == key.size();
}

}  // namespace internal

Status CheckJSON(std::string_view text, bool* canonical) {
  using namespace internal;
  NoHandler h;
  auto r = canonical != nullptr ? Scan<Stop::kWireForm>(text, h, kMaxWireDepth, true)
                                : Scan<Stop::kValidString>(text, h, kMaxWireDepth, true);
  // On failure the flag is set to false, so the caller never reads a stale value.
  if (canonical != nullptr) *canonical = r && r->canonical;
  if (!r) return Fail(std::move(r.error().text));
  return {};
}

}  // namespace platform::json
