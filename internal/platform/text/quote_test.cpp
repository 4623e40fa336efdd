#include "internal/platform/text/quote.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Quote, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"abc 'x' ~", R"("abc 'x' ~")"},
      {"a\"b\\", R"("a\"b\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      // Printable non-ASCII stays, combining marks and symbols included.
      {"h\u00e9llo w\u00f6rld \u20ac\U0001F600 e\u0301 \ufffd",
       "\"h\u00e9llo w\u00f6rld \u20ac\U0001F600 e\u0301 \ufffd\""},
      // Blanks other than the ASCII space, format, control, private-use and
      // unassigned code points are escaped.
      {"\u00a0\u3000\u2028", R"("\u00a0\u3000\u2028")"},
      {"\u0085\u00ad\u200b\ufeff", R"("\u0085\u00ad\u200b\ufeff")"},
      {"\ue000\u0378", R"("\ue000\u0378")"},
      {"\U000E0001\U0010FFFF\U000F0000", R"("\U000e0001\U0010ffff\U000f0000")"},
      // Invalid UTF-8 comes out byte by byte.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xe2\x82\xac\xe2\x82", "\"\u20ac\\xe2\\x82\""},
      {"C:\\Temp\\x.kxp", R"("C:\\Temp\\x.kxp")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(EscapeControls, SpellsWhatDrivesATerminalAsQuoteDoes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // Texts without such characters stay byte for byte.
      {"", ""},
      {"Fehler: \"a\" \\ C:\\Temp\\x.kxp \\x1b", "Fehler: \"a\" \\ C:\\Temp\\x.kxp \\x1b"},
      {"tab\there", "tab\there"},
      {"  \u00b7 \u2192 h\u00e9 \u20ac\U0001F600 \u00a0\u200b\ufeff\ufffd",
       "  \u00b7 \u2192 h\u00e9 \u20ac\U0001F600 \u00a0\u200b\ufeff\ufffd"},
      // A forged second line, a title, a cleared screen.
      {"Hoster: x\nFehler: y", R"(Hoster: x\nFehler: y)"},
      {"a\rFehler: b", R"(a\rFehler: b)"},
      {"\x1b]0;title\a\x1b[2J\x1b[H", R"(\x1b]0;title\a\x1b[2J\x1b[H)"},
      {std::string("\x00\x01\b\f\v\x1f\x7f", 7), R"(\x00\x01\b\f\v\x1f\x7f)"},
      // C1 controls (CSI among them) and the Unicode line separators.
      {"\u0080\u0085\u009b2J\u009f", R"(\u0080\u0085\u009b2J\u009f)"},
      {"a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      // Bytes that are not UTF-8, a raw 0x9b (CSI to an 8-bit terminal) among them.
      {"\x9b"
       "2J",
       R"(\x9b2J)"},
      {"\xff\xc3", R"(\xff\xc3)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
      {"\xe2\x82\xac\xe2\x82", "\u20ac\\xe2\\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << Quote(c.in);
}

TEST(IsPrint, Categories) {
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint('A'));
  EXPECT_TRUE(IsPrint(0x0301));   // combining acute
  EXPECT_TRUE(IsPrint(0x00B2));   // superscript two
  EXPECT_TRUE(IsPrint(0x1F600));  // emoji
  EXPECT_FALSE(IsPrint('\t'));
  EXPECT_FALSE(IsPrint(0x2000));  // en quad
  EXPECT_FALSE(IsPrint(0xD800));  // surrogate
  EXPECT_FALSE(IsPrint(0x110000));
}

}  // namespace
}  // namespace platform
