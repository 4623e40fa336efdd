/*
 * Table-driven checks of the UTF-8, trimming, lower-casing, truncation and Base64 helpers. The
 * tests call free functions and share no state, so their order does not matter. Malformed bytes
 * recur because the functions treat them differently: trimming and truncation keep them raw, while
 * ToLower and ToValidUTF8 put U+FFFD in their place.
 */
#include "internal/platform/text/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Both ends are judged by whole code points, not bytes: U+00A0 (two bytes) and U+3000 (three) go
// completely, while a lone 0x85 stays although U+0085 itself is trimmed.
TEST(TrimSpace, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"  \t\r\n ", ""},
      {" a b ", "a b"},
      {"\u00a0x\u3000", "x"},
      {"\u2003\u2028 mid \u2029", "mid"},
      {"\u200b x", "\u200b x"},    // zero-width space is not white space
      {"\xff \xff", "\xff \xff"},  // invalid bytes stop the trim
      {" \xc2", "\xc2"},           // truncated sequence is no space
      {"\x85", "\x85"},            // a lone byte 0x85 is not U+0085
      {"\xc2\x85x\xc2\x85", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

// Failure is U+FFFD with length 1, however many bytes the lead byte announces. A caller advancing
// by len thus retries at the very next byte.
TEST(DecodeRune, InvalidSequences) {
  struct Case {
    std::string in;
    char32_t cp;
    size_t len;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xc0\xaf", 0xFFFD, 1},          // overlong
      {"\xed\xa0\x80", 0xFFFD, 1},      // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // beyond U+10FFFF
      {"\xe2\x82", 0xFFFD, 1},          // truncated
  };
  for (const auto& c : cases) {
    const Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.cp, c.cp) << c.in;
    EXPECT_EQ(r.len, c.len) << c.in;
  }
  EXPECT_EQ(DecodeLastRune("x\xe2\x82\xac").cp, 0x20ACu);
  // Without the lead byte E2, the trailing 82 AC are stray continuation bytes, and the x before
  // them cannot start a sequence.
  EXPECT_EQ(DecodeLastRune("x\x82\xac").cp, 0xFFFDu);
}

// A genuine U+FFFD in the input is valid, so the code point alone cannot signal an error; its
// length of 3 tells it from a bad byte's 1.
TEST(ValidUTF8, Cases) {
  struct Case {
    std::string in;
    bool valid;
    std::string fixed;
  } cases[] = {
      {"", true, ""},
      {"abc \u00e9\u20ac\U0001F600\ufffd", true, "abc \u00e9\u20ac\U0001F600\ufffd"},
      {"a\xffz", false, "a\ufffdz"},
      {"a\xe2\x82z", false, "a\ufffd\ufffdz"},        // one replacement per byte
      {"\xed\xa0\x80", false, "\ufffd\ufffd\ufffd"},  // surrogate
      {"\xf4\x90\x80\x80", false, "\ufffd\ufffd\ufffd\ufffd"},
      {"\xc1\xbf", false, "\ufffd\ufffd"},            // overlong
      {"\xf0\x9f\x98", false, "\ufffd\ufffd\ufffd"},  // cut off at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUTF8(c.in), c.valid) << c.in;
    EXPECT_EQ(ToValidUTF8(c.in), c.fixed) << c.in;
  }
}

// The mapping is one code point to one, but byte lengths may change: U+212A shrinks from three
// bytes to one, and an invalid byte grows to three.
TEST(ToLower, SimpleCaseMapping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"HeLLo, World 123!", "hello, world 123!"},
      {"\u00c4\u00d6\u00dc\u00df", "\u00e4\u00f6\u00fc\u00df"},
      {"\u0130", "i"},                               // dotted capital I maps to plain i
      {"\u1e9e", "\u00df"},                          // capital sharp s
      {"\u039f\u0394\u03a3", "\u03bf\u03b4\u03c3"},  // no final-sigma rule
      {"\u2126\u212a\u216b", "\u03c9k\u217b"},       // ohm, kelvin, roman twelve
      {"\u01c4\u01c5", "\u01c6\u01c6"},
      {"\ufb00\U0001F600", "\ufb00\U0001F600"},
      {"\U00010400", "\U00010428"},  // outside the BMP
      {"A\xff"
       "B\xc3",
       "a\ufffdb\ufffd"},  // invalid bytes become U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(ToLower(c.in), c.want) << c.in;
}

TEST(TruncateChars, CountsCodePoints) {
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  } cases[] = {
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 10, "abc"},
      {"h\u00e9llo", 2, "h\u00e9"},
      {"\U0001F600x", 1, "\U0001F600"},
      {"\xff\xff"
       "ab",
       3,
       "\xff\xff"
       "a"},  // each invalid byte is one character, kept raw
      {"a\xe2\x82\xac", 2, "a\xe2\x82\xac"},
      {"a\xe2\x82", 2, "a\xe2"},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateChars(c.in, c.n), c.want) << c.in << " " << c.n;
}

TEST(Base64, Encode) {
  struct Case {
    // The last input needs its explicit length, since it starts with a NUL; its output covers both
    // + and /.
    std::string in, want;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\x00\xff\xfe\xfb", 4), "AP/++w=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.want);
    EXPECT_EQ(Base64Decode(c.want).value(), c.in) << c.want;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 leaves remainder 1 when divided by 3, so successive lengths (0, 37, 74) cycle through no
  // padding, two padding characters and one.
  for (size_t len = 0; len <= all.size(); len += 37) {
    EXPECT_EQ(Base64Decode(Base64Encode(all.substr(0, len))).value(), all.substr(0, len));
  }
}

TEST(Base64, DecodeEdges) {
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy\n").value(), "foobar");
  EXPECT_EQ(Base64Decode("Zg=\n=").value(), "f");
  // Z is 011001 and h is 100001: the first eight bits, 01100110, give f, and the remaining 0001 is
  // dropped. Different texts can therefore decode to the same bytes.
  EXPECT_EQ(Base64Decode("Zh==").value(), "f");  // unused low bits are not checked

  struct Case {
    // Offsets are zero-based over the whole input. A group lacking its padding is reported at its
    // start (Zm9 at 0), a wrong character at its own place (the space in "Zm 9v" at 2), and
    // padding cut short at the end of input (Zg= at 3).
    std::string in, err;
  } cases[] = {
      {"Zm9", "ungültige Base64-Daten bei Byte 0"},  // missing padding
      {"Zg", "ungültige Base64-Daten bei Byte 0"},
      {"Z", "ungültige Base64-Daten bei Byte 0"},
      {"Zg=", "ungültige Base64-Daten bei Byte 3"},  // padding cut short
      {"Zg=x", "ungültige Base64-Daten bei Byte 3"},
      {"Zg==x", "ungültige Base64-Daten bei Byte 4"},  // text after the padding
      {"Zm8=Zm8=", "ungültige Base64-Daten bei Byte 4"},
      {"Z===", "ungültige Base64-Daten bei Byte 1"},
      {"====", "ungültige Base64-Daten bei Byte 0"},
      {"Zm9v-_", "ungültige Base64-Daten bei Byte 4"},  // URL alphabet
      {"Zm 9v", "ungültige Base64-Daten bei Byte 2"},
      {"Zm9v\xc3\xa4", "ungültige Base64-Daten bei Byte 4"},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.in);
    // ASSERT leaves the test here on an unexpected success, because the next line reads error(),
    // which needs a failed result.
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Text(), c.err) << c.in;
  }
}

}  // namespace
}  // namespace platform
