/*
 * Tests the ASCII case helpers on letters, on the bytes just outside the letter ranges and on
 * UTF-8 bytes, which must come through unchanged.
 */
#include "internal/platform/text/ascii.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The bytes next to the letters are where a mask such as |0x20 folds
// what it should not: '@' and '`', '[' and '{', CR and '-', 0xC3 and 0xE3.
TEST(ASCII, CaseMapping) {
  const std::string edges = "@AZ[`az{\r-\xc3\xa9\xc3\x89~";
  EXPECT_EQ(LowerASCII(edges), "@az[`az{\r-\xc3\xa9\xc3\x89~");
  EXPECT_EQ(UpperASCII(edges), "@AZ[`AZ{\r-\xc3\xa9\xc3\x89~");
  EXPECT_EQ(LowerASCII(std::string_view("MiXeD-Case_9")), "mixed-case_9");
  EXPECT_EQ(LowerASCII('Q'), 'q');
  EXPECT_EQ(UpperASCII('q'), 'Q');
  EXPECT_TRUE(IsLetterASCII('z'));
  EXPECT_FALSE(IsLetterASCII('\xe1'));
  EXPECT_TRUE(IsASCII("plain \x7f"));
  // The literal is split because a hex escape takes every hex digit that follows, and the 'c' of
  // "cher" is one.
  EXPECT_FALSE(
      IsASCII("b\xc3\xbc"
              "cher"));
}

TEST(ASCII, LowerPrintable) {
  EXPECT_EQ(LowerPrintableASCII(" Max-Age~"), " max-age~");
  EXPECT_EQ(LowerPrintableASCII(""), "");
  // 0x1F and 0x7F sit just outside the range ' ' to '~'. A UTF-8 byte fails too, as a negative
  // value where char is signed and as one above '~' where it is not.
  for (const char* bad : {"a\tb", "a\x1f", "\x7f", "Dom\xc3\xa4in"}) EXPECT_FALSE(LowerPrintableASCII(bad)) << bad;
}

TEST(ASCII, Fold) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-TYPE", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\r", "-", false},
      {"\xc3", "\xe3", false},
      {"\xc3\xa9", "\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFoldASCII(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(HasPrefixFoldASCII("WEDnesday", "wed"));
  // A text shorter than the prefix is refused by the length check.
  EXPECT_FALSE(HasPrefixFoldASCII("We", "wed"));
  EXPECT_FALSE(HasPrefixFoldASCII("W@d", "w`d"));
}

}  // namespace
}  // namespace platform
