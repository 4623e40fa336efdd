/*
 * Checks the UTF-8 and UTF-16 conversions against tables of pairs. Valid text and lone surrogates
 * must come through in both directions, while invalid bytes are tried towards UTF-16 alone, since
 * U+FFFD cannot be turned back into the bad byte.
 */
#include "internal/platform/os/win32/win32_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The literal with \x9f is split before its e, which would otherwise be read as one more hex
// digit.
TEST(UTF16, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plugin.json", u"plugin.json"},
      {"gr\xc3\xbc\xc3\x9f"
       "e",
       u"gr\u00fc\u00dfe"},
      {"\xe2\x86\x92", u"\u2192"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},  // a surrogate pair
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      // Lone surrogates, which Windows names may hold, in their three-byte form.
      {"\xed\xa0\x80", std::u16string(1, char16_t(0xD800))},
      {"x\xed\xbf\xbf", std::u16string{u'x', char16_t(0xDFFF)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUTF16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(FromUTF16(c.utf16), c.utf8) << c.utf8;
  }
}

// In \xe0\x80\xaf the value is 0x2F, below 0x800, so just the first byte is replaced and decoding
// resumes at \x80: three bytes, three U+FFFD.
TEST(UTF16, InvalidBytesBecomeOneReplacementEach) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xff", u"\uFFFD"},
      {"a\xc3", u"a\uFFFD"},                              // cut short
      {"\xc0\x80", u"\uFFFD\uFFFD"},                      // overlong
      {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},            // overlong in three bytes
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xe2\x86x", u"\uFFFD\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUTF16(c.utf8), c.utf16) << c.utf8;
  EXPECT_TRUE(HasNul(std::string("a\0", 2)));
  EXPECT_FALSE(HasNul("a"));
}

}  // namespace
}  // namespace platform
