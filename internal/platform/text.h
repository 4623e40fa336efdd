#pragma once
// Text helpers on UTF-8 byte strings.

#include <string>
#include <string_view>

namespace platform {

// Whether the code point is white space in the Unicode sense (the ASCII
// blanks \t \n \v \f \r and space, U+0085, U+00A0 and the Zs/Zl/Zp spaces).
[[nodiscard]] bool IsSpace(char32_t c);

// Removes leading and trailing Unicode white space. Invalid UTF-8 is never
// white space, so it stops the trimming where it stands.
[[nodiscard]] std::string_view TrimSpace(std::string_view s);

// Decodes one code point at the start of `s`. Returns the code point and its
// length in bytes; an invalid or truncated sequence yields U+FFFD with length 1.
// `s` must not be empty.
struct Rune {
  char32_t cp;
  size_t len;
};
[[nodiscard]] Rune DecodeRune(std::string_view s);
// Decodes the last code point of `s` (same rules, scanning backwards).
[[nodiscard]] Rune DecodeLastRune(std::string_view s);

// Appends the UTF-8 encoding of `c` (U+FFFD for surrogates and values beyond U+10FFFF).
void AppendUTF8(std::string& out, char32_t c);

}  // namespace platform
