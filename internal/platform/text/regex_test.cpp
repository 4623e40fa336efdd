#include "internal/platform/text/regex.h"

#include <gtest/gtest.h>

#include "internal/platform/text/text.h"

namespace platform {
namespace {

using Match = Regex::Match;

Regex mustCompile(std::string_view pattern) {
  auto re = Regex::Compile(pattern);
  if (!re) throw std::runtime_error("compile " + std::string(pattern) + ": " + re.error().Text());
  return std::move(*re);
}

// Find-all results in Go's table form: every match as its flat list of
// submatch positions.
std::vector<std::vector<int>> flat(const std::vector<Match>& ms) {
  std::vector<std::vector<int>> out;
  for (const auto& m : ms) {
    std::vector<int> v;
    for (auto [b, e] : m) v.insert(v.end(), {b, e});
    out.push_back(v);
  }
  return out;
}

struct FindCase {
  std::string pattern, text;
  std::vector<std::vector<int>> want;
};

// The find-all corner cases of Go's regexp package that RE2 semantics share.
const FindCase kFindCases[] = {
    {"", "", {{0, 0}}},
    {"^abcdefg", "abcdefg", {{0, 7}}},
    {"a+", "baaab", {{1, 4}}},
    {"abcd..", "abcdef", {{0, 6}}},
    {"x", "y", {}},
    {".*", "abcdef", {{0, 6}}},
    {"^", "abcde", {{0, 0}}},
    {"$", "abcde", {{5, 5}}},
    {"^abcd$", "abcde", {}},
    {"a*", "baaab", {{0, 0}, {1, 4}, {5, 5}}},
    {R"([a\-\]z]+)", "az]-bcz", {{0, 4}, {6, 7}}},
    {"[^\\n]+", "abcd\n", {{0, 4}}},
    {"[日本語]+", "日本語日本語", {{0, 18}}},
    {"日本語+", "日本語語語語", {{0, 18}}},
    {"()", "", {{0, 0, 0, 0}}},
    {"(.)(.)", "日a", {{0, 4, 0, 3, 3, 4}}},
    {"(.*)", "", {{0, 0, 0, 0}}},
    {"(([^xyz]*)(d))", "abcd", {{0, 4, 0, 4, 0, 3, 3, 4}}},
    {"((a|b|c)*(d))", "abcd", {{0, 4, 0, 4, 2, 3, 3, 4}}},
    {"(.*).*", "ab", {{0, 2, 0, 2}}},
    {"/$", "/abc/", {{4, 5}}},
    {"/$", "/abc", {}},
    {".", "abc", {{0, 1}, {1, 2}, {2, 3}}},
    {".(.)", "abcd", {{0, 2, 1, 2}, {2, 4, 3, 4}}},
    {"ab*", "abbaab", {{0, 3}, {3, 4}, {4, 6}}},
    {"a(b*)", "abbaab", {{0, 3, 1, 3}, {3, 4, 4, 4}, {4, 6, 5, 6}}},
    {"ab$", "cab", {{1, 3}}},
    {"da(.)a$", "daXY data", {{5, 9, 7, 8}}},
    {"(aa)*$", "a", {{1, 1, -1, -1}}},
    {"(?:.|(?:.a))", "", {}},
    {"(a){0}", "", {{0, 0, -1, -1}}},
    {"(?-s)(?:(?:^).)", "\n", {}},
    {"(?s)(?:(?:^).)", "\n", {{0, 1}}},
    {R"(\b)", "x y", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
    {R"(\b)", "xx yy", {{0, 0}, {2, 2}, {3, 3}, {5, 5}}},
    {R"(\B)", "xx yy", {{1, 1}, {4, 4}}},
    {"(|a)*", "aa", {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}}},
    {R"((?i)\W)", "k", {}},
    {R"([^\D\d])", "abcd", {}},
    // An empty match steps over a whole multi-byte character.
    {"x*", "日x", {{0, 0}, {3, 4}}},
    {"", "日本", {{0, 0}, {3, 3}, {6, 6}}},
    // Flags and the default flavour.
    {"(?i)abc", "xABCabc", {{1, 4}, {4, 7}}},
    {"a.b", "a\nb", {}},
    {"(?s)a.b", "a\nb", {{0, 3}}},
    {"^b", "a\nb", {}},
    {"(?m)^b", "a\nb", {{2, 3}}},
    {"a$", "a\n", {}},
    {R"(\d+)", "1٣2", {{0, 1}, {3, 4}}},  // \d is ASCII only
    {"a|ab", "ab", {{0, 1}}},             // leftmost-first, not leftmost-longest
};

TEST(RegexFindAll, GoCornerCases) {
  for (const auto& c : kFindCases) {
    const Regex re = mustCompile(c.pattern);
    EXPECT_EQ(flat(re.FindAll(c.text)), c.want) << "pattern " << c.pattern << " text " << c.text;
    // Find agrees with the first match, MatchString with whether there is one.
    const Match first = re.Find(c.text);
    EXPECT_EQ(flat(first.empty() ? std::vector<Match>{} : std::vector<Match>{first}),
              c.want.empty() ? c.want : std::vector<std::vector<int>>{c.want[0]})
        << c.pattern;
    EXPECT_EQ(re.MatchString(c.text), !c.want.empty()) << c.pattern;
  }
}

TEST(RegexFindAll, Limit) {
  const Regex re = mustCompile("a*");
  EXPECT_EQ(flat(re.FindAll("baaab", 2)), (std::vector<std::vector<int>>{{0, 0}, {1, 4}}));
  EXPECT_TRUE(re.FindAll("baaab", 0).empty());
  EXPECT_EQ(re.FindAll("baaab", -1).size(), 3u);
}

TEST(RegexReplaceAll, GoCases) {
  struct Case {
    std::string pattern, repl, text, want;
  } cases[] = {
      {"", "", "", ""},
      {"", "x", "", "x"},
      {"", "x", "abc", "xaxbxcx"},
      {"b", "x", "abc", "axc"},
      {"y", "x", "abc", "abc"},
      {"[a-c]*", "x", "\u65e5", "x\u65e5x"},
      {"[^\u65e5]", "x", "abc\u65e5def", "xxx\u65e5xxx"},
      {"^[a-c]*", "x", "abcdabc", "xdabc"},
      {"[a-c]*$", "x", "abcdabc", "abcdx"},
      {"^[a-c]*$", "x", "abcdabc", "abcdabc"},
      {"^[a-c]*", "x", "dabce", "xdabce"},
      {"[a-c]*$", "x", "dabce", "dabcex"},
      {"^[a-c]+", "x", "", ""},
      {"^[a-c]*$", "x", "", "x"},
      {"bc", "BC", "abcbcdcdedef", "aBCBCdcdedef"},
      {"abc", "", "abcdabc", "d"},
      {"x", "xXx", "xxxXxxx", "xXxxXxxXxXxXxxXxxXx"},
      {".+", "x", "abc", "x"},
      {"[a-c]*", "x", "def", "xdxexfx"},
      {"[a-c]+", "x", "abcbcdcdedef", "xdxdedef"},
      {"[a-c]*", "x", "abcbcdcdedef", "xdxdxexdxexfx"},
      {"a*", "X", "baaab", "XbXbX"},
  };
  for (const auto& c : cases) {
    const Regex re = mustCompile(c.pattern);
    EXPECT_EQ(re.ReplaceAll(c.text, [&](std::string_view, const Match&) { return c.repl; }), c.want)
        << "pattern " << c.pattern << " text " << c.text;
  }
}

TEST(RegexReplaceAll, CallbackSeesTextAndGroups) {
  const Regex re = mustCompile(R"((?P<k>\w+)=(\d+)?)");
  const std::string text = "a=1 b= c=33";
  const std::string got = re.ReplaceAll(text, [&](std::string_view t, const Match& m) {
    EXPECT_EQ(t.data(), text.data());
    EXPECT_EQ(m.size(), 3u);
    std::string v = m[2].first < 0 ? "-" : std::string(t.substr(m[2].first, m[2].second - m[2].first));
    return "<" + std::string(t.substr(m[1].first, m[1].second - m[1].first)) + ":" + v + ">";
  });
  EXPECT_EQ(got, "<a:1> <b:-> <c:33>");
}

TEST(RegexGroups, NamesAndCount) {
  const Regex re = mustCompile(R"((?P<year>\d{4})-(\d\d)-(?P<day>\d\d))");
  EXPECT_EQ(re.NumGroups(), 3);
  EXPECT_EQ(re.GroupNames(), (std::vector<std::string>{"", "year", "", "day"}));
  const Match m = re.Find("on 2024-05-17.");
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1], std::make_pair(3, 7));
  EXPECT_EQ(m[3], std::make_pair(11, 13));

  const Regex plain = mustCompile("abc");
  EXPECT_EQ(plain.NumGroups(), 0);
  EXPECT_EQ(plain.GroupNames(), std::vector<std::string>{""});
}

TEST(RegexGroups, NamesBesideLiteralParentheses) {
  // Names are read before RE2 sees the pattern: a "(" in a class, after a
  // backslash or in \Q...\E opens no group.
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
    std::string text, group1;
  } cases[] = {
      {R"([(?P<x>)](?P<a>b))", {"", "a"}, "(b", "b"},
      {R"(\((?P<a>b)\))", {"", "a"}, "(b)", "b"},
      {R"(\Q(?P<x>\E(?P<a>b))", {"", "a"}, "(?P<x>b", "b"},
      {R"([]()](?:c)(d)(?P<a>e))", {"", "", "a"}, "(cde", "d"},
      {R"((?i)(?P<a_1>B)(?P<Z9>c))", {"", "a_1", "Z9"}, "bC", "b"},
      // Go allows a name twice (RE2 does not).
      {R"((?P<a>x)|(?P<a>y))", {"", "a", "a"}, "x", "x"},
  };
  for (const auto& c : cases) {
    const Regex re = mustCompile(c.pattern);
    EXPECT_EQ(re.GroupNames(), c.names) << c.pattern;
    const Match m = re.Find(c.text);
    ASSERT_EQ(m.size(), c.names.size()) << c.pattern;
    EXPECT_EQ(c.text.substr(m[1].first, m[1].second - m[1].first), c.group1) << c.pattern;
  }
  // Names RE2 must judge itself, with its texts quoting the pattern.
  for (const auto& [pattern, want] : std::vector<std::pair<std::string, std::string>>{
           {"(?P<a>x)(?P<>y)", "error parsing regexp: invalid named capture: `(?P<>`"},
           {"(?P<a>x)(", "error parsing regexp: missing closing ): `(?P<a>x)(`"},
       }) {
    auto r = Regex::Compile(pattern);
    ASSERT_FALSE(r) << pattern;
    EXPECT_EQ(r.error().Text(), want) << pattern;
  }
}

TEST(RegexCompile, ErrorsInGosWordsAndSilent) {
  struct Case {
    std::string pattern, want;
  } cases[] = {
      {"(abc", "error parsing regexp: missing closing ): `(abc`"},
      {"a)", "error parsing regexp: unexpected ): `a)`"},
      {"[a", "error parsing regexp: missing closing ]: `[a`"},
      {"[z-a]", "error parsing regexp: invalid character class range: `z-a`"},
      {"a**", "error parsing regexp: invalid nested repetition operator: `**`"},
      {"*", "error parsing regexp: missing argument to repetition operator: `*`"},
      {"x{1001}", "error parsing regexp: invalid repeat count: `{1001}`"},
      {"(?P<n-x>a)", "error parsing regexp: invalid named capture: `(?P<n-x>`"},
      {"(?z)", "error parsing regexp: invalid or unsupported Perl syntax: `(?z`"},
      {"\\", "error parsing regexp: trailing backslash at end of expression: ``"},
      {"\xff", "error parsing regexp: invalid UTF-8: `\xff`"},
      {"a(\xff"
       "b",
       "error parsing regexp: invalid UTF-8: `\xff"
       "b`"},
      {R"(\8)", "error parsing regexp: invalid escape sequence: `\\8`"},
      // Former bugs: RE2 accepts these, Go refuses them.
      {R"(a\C)", "error parsing regexp: invalid escape sequence: `\\C`"},
      {R"([\C])", "error parsing regexp: invalid escape sequence: `\\C`"},
      {R"((\C)", "error parsing regexp: invalid escape sequence: `\\C`"},  // Go stops at the first fault
      {"(?P<\xc3\xa4>a)", "error parsing regexp: invalid named capture: `(?P<\xc3\xa4>`"},
      {"(?P<a\xd9\xa3>a)", "error parsing regexp: invalid named capture: `(?P<a\xd9\xa3>`"},
      // Stacked operators are reported after a bad count, the count without a trailing "?".
      {"a*{1001}", "error parsing regexp: invalid repeat count: `{1001}`"},
      {"a{2,1}?", "error parsing regexp: invalid repeat count: `{2,1}`"},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    auto re = Regex::Compile(c.pattern);
    ASSERT_FALSE(re.has_value()) << c.pattern;
    EXPECT_EQ(re.error().Text(), c.want) << c.pattern;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Quoted, "\C" is just text.
  EXPECT_TRUE(mustCompile(R"(\Q\C\E)").MatchString("x\\C"));
  EXPECT_EQ(mustCompile("(?P<a_Z9>x)").GroupNames(), (std::vector<std::string>{"", "a_Z9"}));
}

// Go bounds the height of its parse tree at 1000: 999 nested groups around a
// literal are the deepest it takes. Literal runs count as one node, and
// non-capturing groups add nothing.
TEST(RegexCompile, NestingLimit) {
  const auto nest = [](std::string_view open, int n, std::string_view core) {
    std::string p;
    for (int i = 0; i < n; ++i) p += open;
    p += core;
    for (int i = 0; i < n; ++i) p += ')';
    return p;
  };
  struct Case {
    std::string pattern;
    bool ok;
  } cases[] = {
      {nest("(", 999, "a"), true},     {nest("(", 1000, "a"), false},   {nest("(", 999, "abc"), true},
      {nest("(", 999, "ab*"), false},  {nest("(", 999, "[ab]"), true},  {nest("(", 998, "a|b"), true},
      {nest("(", 998, "a|bc"), true},  {nest("(", 999, "a|bc"), false}, {nest("(a", 500, ""), true},
      {nest("(a", 501, ""), false},    {nest("(a", 499, "b"), true},    {nest("(?:", 5000, "a"), true},
      {nest("(?:a*", 5000, ""), true},  // nested concatenations are flattened
  };
  for (const auto& c : cases) {
    auto re = Regex::Compile(c.pattern);
    EXPECT_EQ(re.has_value(), c.ok) << c.pattern.substr(0, 12) << " (" << c.pattern.size() << " bytes)";
    if (!re) {
      EXPECT_TRUE(re.error().Text().starts_with("error parsing regexp: expression nests too deeply: `"));
    }
  }
  // Deep hostile input neither overflows the stack nor takes long.
  EXPECT_FALSE(Regex::Compile(nest("(", 100000, "a")).has_value());
}

// Pages that are not valid UTF-8 (Latin-1 pages): each bad byte matches as
// U+FFFD does, one byte at a time, and captures hold the original bytes.
TEST(RegexInvalidUTF8, BadBytesMatchAsReplacementCharacter) {
  const std::string latin1 =
      "Gr\xf6\xdf"
      "e: 12 MB";  // "Größe" in Latin-1
  struct Case {
    std::string pattern, text;
    std::vector<std::vector<int>> want;
  } cases[] = {
      {"Gr(..)e: (\\d+)", latin1, {{0, 9, 2, 4, 7, 9}}},
      {"Gr([^e]+)e", latin1, {{0, 5, 2, 4}}},
      {"\\W+", latin1, {{2, 4}, {5, 7}, {9, 10}}},
      {"\\x{FFFD}", "a\xff\xef\xbf\xbd", {{1, 2}, {2, 5}}},
      {".", "\xe2\x82", {{0, 1}, {1, 2}}},                          // a cut-off sequence is two bad bytes
      {".", "\xed\xa0\x80", {{0, 1}, {1, 2}, {2, 3}}},              // a surrogate is not a character
      {".", "\xc0\xaf", {{0, 1}, {1, 2}}},                          // nor is an overlong form
      {".", "\xf4\x90\x80\x80", {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},  // nor anything past U+10FFFF
      {"",
       "\xff"
       "a",
       {{0, 0}, {1, 1}, {2, 2}}},
      {"\\b",
       "\xff"
       "a\xff",
       {{1, 1}, {2, 2}}},
      {"a.b",
       "a\xff"
       "b \xc3\xa4 a\xc3\xa4"
       "b",
       {{0, 3}, {7, 11}}},
  };
  for (const auto& c : cases) {
    const Regex re = mustCompile(c.pattern);
    EXPECT_EQ(flat(re.FindAll(c.text)), c.want) << "pattern " << c.pattern;
    EXPECT_EQ(re.MatchString(c.text), !c.want.empty()) << c.pattern;
  }
  const Regex re = mustCompile("Gr(..)e");
  const Match m = re.Find(latin1);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(latin1.substr(m[1].first, m[1].second - m[1].first), "\xf6\xdf");
  EXPECT_EQ(re.ReplaceAll(latin1 + latin1,
                          [](std::string_view t, const Match& x) {
                            return "[" + std::string(t.substr(x[1].first, x[1].second - x[1].first)) + "]";
                          }),
            "[\xf6\xdf]: 12 MB[\xf6\xdf]: 12 MB");
}

// Former bug: RE2 tries every byte, so an empty match could land inside a
// multi-byte character, where Go never looks.
TEST(RegexFindAll, EmptyMatchesOnlyAtCharacterBoundaries) {
  struct Case {
    std::string pattern, text;
    std::vector<std::vector<int>> want;
  } cases[] = {
      {R"(\B)", "a\xe2\x82\xac", {{4, 4}}},
      {R"(\B)", "\xe2\x82\xac\xe2\x82\xac", {{0, 0}, {3, 3}, {6, 6}}},
      {R"(\B)",
       "a\xe2\x82\xac"
       "a",
       {}},
      {R"(\B)",
       "a\xff"
       "a",
       {}},  // the same for a bad byte read as U+FFFD
  };
  for (const auto& c : cases) {
    const Regex re = mustCompile(c.pattern);
    EXPECT_EQ(flat(re.FindAll(c.text)), c.want) << "pattern " << c.pattern;
    const Match first = re.Find(c.text);
    EXPECT_EQ(first.empty() ? -1 : first[0].first, c.want.empty() ? -1 : c.want[0][0]) << c.pattern;
    EXPECT_EQ(re.MatchString(c.text), !c.want.empty()) << c.pattern;
  }
}

// The first byte Go's decoder reads as a bad one, stepping from the start.
size_t firstBadByte(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    const Rune r = DecodeRune(t.substr(i));
    if (r.cp == 0xFFFD && r.len == 1) return i;
    i += r.len;
  }
  return std::string_view::npos;
}

// The check reads words at a time: every placement of a multi-byte or bad
// sequence against the word and block edges must be seen, and a search
// through the checked text must find what a search of the plain text finds.
TEST(RegexSearchText, CheckedOnceSearchesAlike) {
  const std::string pieces[] = {"\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff",
                                "\xc3",     "\xe2\x82",     "\xed\xa0\x80"};
  const Regex any = mustCompile(".");
  const Regex word = mustCompile(R"(\w+|\B)");
  for (const auto& piece : pieces) {
    for (size_t at = 0; at <= 70; ++at) {
      for (const bool second : {false, true}) {
        std::string text(at, 'a');
        text += piece;
        text.append(71 - at, 'b');
        if (second) text.insert(text.size() - 3, "\xc3\xbc");
        const SearchText checked(text);
        const size_t want = firstBadByte(text);
        ASSERT_EQ(checked.firstInvalid(), want) << "piece at " << at;
        EXPECT_FALSE(checked.ascii());
        EXPECT_EQ(flat(any.FindAll(checked)), flat(any.FindAll(text))) << "piece at " << at;
        EXPECT_EQ(flat(word.FindAll(checked)), flat(word.FindAll(text))) << "piece at " << at;
      }
    }
  }
  const SearchText plain(std::string(100, 'x'));
  EXPECT_TRUE(plain.ascii());
  EXPECT_EQ(plain.firstInvalid(), std::string_view::npos);
}

// A piece of a checked text (a form within a page) keeps its verdict only
// where that holds: cut at character starts within the valid part.
TEST(RegexSearchText, PiecesSearchAsTheirText) {
  const std::string texts[] = {
      "ab\xc3\xa4"
      "cd\xe2\x82\xac"
      "ef",  // valid, not ASCII
      "ab\xc3\xa4"
      "c\xff"
      "d\xc3\xa4"
      "e",  // a bad byte in the middle
      "\x80"
      "ab\xc3\xa4"
      "cd",  // a stray continuation byte first
      "abcdefgh",
  };
  const Regex re = mustCompile(R"(.|\B)");
  for (const auto& text : texts) {
    const SearchText checked(text);
    for (size_t pos = 0; pos <= text.size(); ++pos) {
      for (size_t len = 0; pos + len <= text.size(); ++len) {
        const std::string_view want = std::string_view(text).substr(pos, len);
        const SearchText piece = checked.Sub(pos, len);
        ASSERT_EQ(piece.text(), want);
        EXPECT_EQ(piece.firstInvalid(), firstBadByte(want)) << "text " << text << " at " << pos << "+" << len;
        EXPECT_EQ(flat(re.FindAll(piece)), flat(re.FindAll(want))) << "text " << text << " at " << pos << "+" << len;
        EXPECT_EQ(re.MatchString(piece), re.MatchString(want));
      }
    }
  }
}

TEST(Regex, MovedValueKeepsWorking) {
  Regex a = mustCompile("b+");
  Regex b = std::move(a);
  EXPECT_EQ(flat(b.FindAll("abbcb")), (std::vector<std::vector<int>>{{1, 3}, {4, 5}}));
  a = mustCompile("c");
  EXPECT_TRUE(a.MatchString("abc"));
}

}  // namespace
}  // namespace platform
