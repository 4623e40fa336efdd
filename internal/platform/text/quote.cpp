/*
 * Rewrites text with backslash escapes, either as a quoted literal or as bare text for a terminal.
 * Both public functions walk the input with DecodeRune and, for each rune, copy its original bytes
 * or append an escape. They share the escape helpers, so a control character is spelled alike in
 * both; only the test that picks what to escape differs. Undecodable bytes are handled before that
 * test, since their code point is merely U+FFFD.
 */
#include "internal/platform/text/quote.h"

#include <cstdint>

#include <utf8proc.h>

#include "internal/platform/text/text.h"

namespace platform {

bool IsPrint(char32_t c) {
  // The space has category ZS, which the switch rejects along with the other blanks, so it is let
  // through here.
  if (c == ' ') return true;
  if (c > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO: return true;
    default: return false;
  }
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the lowest `digits` nibbles, highest first, padded with zeros: 0x1b with 2 digits takes
// shifts 4 and 0 and gives "1b". Higher bits are dropped.
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// Appends the escape of a code point that is not printed as it is.
void AppendEscaped(std::string& out, char32_t cp) {
  switch (cp) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    default:
      if (cp < ' ' || cp == 0x7F) {
        out += "\\x";
        AppendHex(out, cp, 2);
      } else if (cp < 0x10000) {
        out += "\\u";
        AppendHex(out, cp, 4);
      } else {
        out += "\\U";
        AppendHex(out, cp, 8);
      }
  }
}

// A genuine U+FFFD in the text takes three bytes in UTF-8, so the length tells it from a decoding
// failure.
bool IsInvalidByte(const Rune& r) { return r.cp == 0xFFFD && r.len == 1; }

// What a terminal takes for a command or a line break.
bool IsTerminalControl(char32_t cp) {
  return (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    if (IsInvalidByte(r)) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else if (r.cp == '"' || r.cp == '\\') {
      out += '\\';
      out += static_cast<char>(r.cp);
    } else if (IsPrint(r.cp)) {
      out.append(s.data(), r.len);
    } else {
      AppendEscaped(out, r.cp);
    }
    s.remove_prefix(r.len);
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view s) {
  // Most texts hold printable ASCII only: no decoding for them.
  const auto plain = [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; };
  size_t i = 0;
  while (i < s.size() && plain(static_cast<unsigned char>(s[i]))) ++i;
  // The scan stops at any byte above 0x7F, so this cut never splits a character.
  std::string out(s.substr(0, i));
  s.remove_prefix(i);
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    if (IsInvalidByte(r)) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else if (IsTerminalControl(r.cp)) {
      AppendEscaped(out, r.cp);
    } else {
      out.append(s.data(), r.len);
    }
    s.remove_prefix(r.len);
  }
  return out;
}

}  // namespace platform
