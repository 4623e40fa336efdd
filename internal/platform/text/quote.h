#pragma once
// Double-quoted string literals with escapes, as the %q verb prints texts.

#include <string>
#include <string_view>

namespace platform {

// Whether the code point counts as printable: a letter, mark, number,
// punctuation or symbol, or the ASCII space. Other blanks (U+00A0, U+3000),
// format and control characters, private-use and unassigned ones do not.
[[nodiscard]] bool IsPrint(char32_t c);

// `s` in double quotes. " and \ get a backslash; \a \b \f \n \r \t \v stand
// for themselves; other ASCII controls and DEL as \xXX, other non-printable
// code points as \uXXXX or \UXXXXXXXX, invalid UTF-8 bytes as \xXX (lower-case
// hex throughout). Printable characters, non-ASCII ones included, stay.
[[nodiscard]] std::string Quote(std::string_view s);

// `s` made safe to print as (part of) one line on a terminal: what could
// drive the terminal or break the line is spelled as Quote spells it, and
// nothing else is touched. That is: ASCII controls but the tab, and DEL
// (\n, \r, \x1b, \x7f, ...), C1 controls (\u0080 to \u009f), U+2028 and
// U+2029 (\u2028, \u2029) and bytes that are not valid UTF-8 (\xXX). No
// quotes are added and backslashes stay single, so a text without any of
// these comes back unchanged.
[[nodiscard]] std::string EscapeControls(std::string_view s);

}  // namespace platform
