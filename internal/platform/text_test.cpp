#include "internal/platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TrimSpace, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"  \t\r\n ", ""},
      {" a b ", "a b"},
      {"\u00a0x\u3000", "x"},
      {"\u2003\u2028 mid \u2029", "mid"},
      {"\u200b x", "\u200b x"},            // zero-width space is not white space
      {"\xff \xff", "\xff \xff"},           // invalid bytes stop the trim
      {" \xc2", "\xc2"},                   // truncated sequence is no space
      {"\x85", "\x85"},                    // a lone byte 0x85 is not U+0085
      {"\xc2\x85x\xc2\x85", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(DecodeRune, InvalidSequences) {
  struct Case {
    std::string in;
    char32_t cp;
    size_t len;
  } cases[] = {
      {"a", 'a', 1},           {"\xc3\xa9", 0xE9, 2},  {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xc0\xaf", 0xFFFD, 1},  // overlong
      {"\xed\xa0\x80", 0xFFFD, 1},  // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // beyond U+10FFFF
      {"\xe2\x82", 0xFFFD, 1},  // truncated
  };
  for (const auto& c : cases) {
    const Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.cp, c.cp) << c.in;
    EXPECT_EQ(r.len, c.len) << c.in;
  }
  EXPECT_EQ(DecodeLastRune("x\xe2\x82\xac").cp, 0x20ACu);
  EXPECT_EQ(DecodeLastRune("x\x82\xac").cp, 0xFFFDu);
}

}  // namespace
}  // namespace platform
