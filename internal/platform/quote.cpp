/*
 * Puts text in double quotes and escapes what would not show: printable characters are copied, the
 * others become short, hex or Unicode escapes. Quote takes one decoded character at a time and
 * lets IsPrint decide by Unicode category.
 */
#include "internal/platform/quote.h"

#include <cstdint>

#include <utf8proc.h>

#include "internal/platform/text.h"

namespace platform {

bool IsPrint(char32_t c) {
  if (c == ' ') return true;
  if (c > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the highest digit first and keeps leading zeros: 0x1B with two digits shifts by 4, then
// by 0, and gives 1b.
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    // A length of 1 marks a byte that did not decode, so the byte itself is written. A real U+FFFD
    // takes three bytes and is copied as a printable symbol.
    if (r.cp == 0xFFFD && r.len == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else if (r.cp == '"' || r.cp == '\\') {
      out += '\\';
      out += static_cast<char>(r.cp);
    } else if (IsPrint(r.cp)) {
      out.append(s.data(), r.len);
    } else {
      switch (r.cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r.cp < ' ' || r.cp == 0x7F) {
            out += "\\x";
            AppendHex(out, r.cp, 2);
          } else if (r.cp < 0x10000) {
            out += "\\u";
            AppendHex(out, r.cp, 4);
          } else {
            out += "\\U";
            AppendHex(out, r.cp, 8);
          }
      }
    }
    s.remove_prefix(r.len);
  }
  out += '"';
  return out;
}

}  // namespace platform
