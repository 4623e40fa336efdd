#include "internal/hosters/names.h"

#include <gtest/gtest.h>

namespace hosters {
namespace {

TEST(SafeName, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "download"},
      {"...", "download"},
      {" . ", "download"},
      {"a<b>c:d", "a_b_c_d"},
      {"a\tb", "a_b"},
      {"<>:\"/\\|?*", "_________"},
      {"\x01x\x1f\r\n\x7f", "_x___\x7f"},  // DEL stays
      {"CON", "CON"},
      {" ..name.zip. . ", "name.zip"},
      {"\xc2\xa0.x", ".x"},  // no-break space: trimmed after the dots
      {"x.\xc2\xa0", "x."},
      {". \xc2\xa0 x \xe3\x80\x80", "x"},
      {"\xe3\x80\x80", "download"},
      {"\xc3\x9cnic\xc3\xb6"
       "de.zip",
       "\xc3\x9cnic\xc3\xb6"
       "de.zip"},
      {"a\xff"
       "b\xc3",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},       // invalid bytes, one U+FFFD each
      {"\xe2\x80\xa8x", "x"},  // U+2028 is white space
  };
  for (const auto& c : cases) EXPECT_EQ(SafeName(c.in), c.want) << c.in;
}

TEST(SafeName, CutsAt200Bytes) {
  EXPECT_EQ(SafeName(std::string(250, 'a')), std::string(200, 'a'));
  EXPECT_EQ(SafeName(std::string(200, 'a')), std::string(200, 'a'));
  // The cut falls inside "é" and keeps its first byte.
  EXPECT_EQ(SafeName(std::string(199, 'a') + "\xc3\xa9"), std::string(199, 'a') + "\xc3");
  // Replacements grow the text before the cut.
  EXPECT_EQ(SafeName(std::string(150, 'a') + std::string(30, '\xff')).size(), 200u);
  // Trimming happens before the cut, so a cut may leave a trailing dot.
  EXPECT_EQ(SafeName(std::string(199, 'a') + ".b"), std::string(199, 'a') + ".");
}

TEST(NameFromURL, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {":nope", "download"},
      {"http://h/\x01", "download"},
      {"http://a b/x.zip", "download"},
      {"https://h/dl/file.zip?x=1#y", "file.zip"},
      {"https://h/dl/file.zip#p\t1", "file.zip"},  // a tab in the fragment does not spoil the link
      {"https://h/a/docs/", "docs"},
      {"http://files:8080", "files_8080"},
      {"http://files:8080/", "files_8080"},
      {"https://h//", "h"},
      {"https://h/.", "h"},
      {"https://h/x/%2E", "h"},
      {"https://h/x/a%2520b.zip", "a b.zip"},
      {"https://h/x/100%25.zip", "h"},
      {"https://h/x/a%2Fb.zip", "b.zip"},
      {"https://h/x/a:b*c.zip", "a_b_c.zip"},
      {"https://h/%E2%82%AC%20x.txt", "\xe2\x82\xac x.txt"},
      {"https://h/...", "download"},
      {"https://u:p@h:81/", "h_81"},
      {"https://[::1]:8080/", "[__1]_8080"},
      {"mailto:x@y", "download"},
      {"abc", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameFromURL(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace hosters
