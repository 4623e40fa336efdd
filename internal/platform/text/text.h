#pragma once
// Text helpers on UTF-8 byte strings.

#include <string>
#include <string_view>

#include "internal/platform/error.h"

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

// Whether `s` is entirely valid UTF-8 (no surrogates, nothing beyond U+10FFFF,
// no overlong forms).
[[nodiscard]] bool ValidUTF8(std::string_view s);
// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD, one
// replacement per byte (not per run of bad bytes).
[[nodiscard]] std::string ToValidUTF8(std::string_view s);

// Every code point mapped to lower case by the Unicode simple case mapping.
// Invalid bytes become U+FFFD each, as the mapping works on decoded runes.
[[nodiscard]] std::string ToLower(std::string_view s);

// The first `n` characters (code points) of `s`, all of it if it is shorter.
// An invalid byte counts as one character and is kept as it is.
[[nodiscard]] std::string TruncateChars(std::string_view s, size_t n);

// Standard base64 (alphabet with "+" and "/") with "=" padding.
[[nodiscard]] std::string Base64Encode(std::string_view data);
// Decodes standard base64 with padding. Line breaks (CR, LF) are skipped
// anywhere; unused low bits of the last group are ignored. Fails with the
// offset of the first offending byte for any other character outside the
// alphabet, missing or misplaced padding, or text after the padding.
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

}  // namespace platform
