/*
 * Runs the Regex wrapper against tables of patterns, texts and expected results, for searching,
 * replacing, groups and compile errors. mustCompile turns a pattern into a Regex, and flat brings
 * matches into the number lists that the tables use. Searching and replacing share one loop with
 * its rule for empty matches, so a change to that rule shows in both tables.
 */
#include "internal/platform/regex.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Match = Regex::Match;

// Throws on a bad pattern, so a mistake in a table ends the test with the compiler's message. The
// Regex is moved out of the Result because it owns its compiled state.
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
    // A group that took no part adds -1, -1, so positions keep their place in the list: (a){0} on
    // empty text gives 0, 0, -1, -1.
    for (auto [b, e] : m) v.insert(v.end(), {b, e});
    out.push_back(v);
  }
  return out;
}

// Positions are byte offsets, not character counts: 日本語日本語 is six characters of three bytes each,
// so a match of the whole text ends at 18.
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
    {"a|ab", "ab", {{0, 1}}},              // leftmost-first, not leftmost-longest
};

// The case a* on baaab shows the rule for empty matches: {0, 0} is kept, {1, 4} follows, the empty
// match at 4 is dropped because the previous one ended there, and {5, 5} is kept.
TEST(RegexFindAll, GoCornerCases) {
  for (const auto& c : kFindCases) {
    const Regex re = mustCompile(c.pattern);
    EXPECT_EQ(flat(re.FindAll(c.text)), c.want) << "pattern " << c.pattern << " text " << c.text;
    // Find agrees with the first match, MatchString with whether there is one.
    const Match first = re.Find(c.text);
    // Find reports no match as an empty Match, which becomes an empty list here. Otherwise flat
    // would yield one empty row and differ from the table.
    EXPECT_EQ(flat(first.empty() ? std::vector<Match>{} : std::vector<Match>{first}),
              c.want.empty() ? c.want : std::vector<std::vector<int>>{c.want[0]})
        << c.pattern;
    EXPECT_EQ(re.MatchString(c.text), !c.want.empty()) << c.pattern;
  }
}

// The limit counts accepted matches. Of the three in baaab, 2 keeps the first two, 0 ends before
// any search, and a negative limit keeps them all.
TEST(RegexFindAll, Limit) {
  const Regex re = mustCompile("a*");
  EXPECT_EQ(flat(re.FindAll("baaab", 2)), (std::vector<std::vector<int>>{{0, 0}, {1, 4}}));
  EXPECT_TRUE(re.FindAll("baaab", 0).empty());
  EXPECT_EQ(re.FindAll("baaab", -1).size(), 3u);
}

// With a* and X, baaab becomes XbXbX: X for the empty match at 0, the copied b, X for 1 to 4, the
// last b, and X for the empty match at 5.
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
    // The callback ignores the match, so the result depends only on where the matches fall and on
    // the text copied between them.
    EXPECT_EQ(re.ReplaceAll(c.text, [&](std::string_view, const Match&) { return c.repl; }), c.want)
        << "pattern " << c.pattern << " text " << c.text;
  }
}

// In "b=" the optional digits take no part, so group 2 is -1, -1.
TEST(RegexReplaceAll, CallbackSeesTextAndGroups) {
  const Regex re = mustCompile(R"((?P<k>\w+)=(\d+)?)");
  const std::string text = "a=1 b= c=33";
  const std::string got = re.ReplaceAll(text, [&](std::string_view t, const Match& m) {
    // The callback gets the caller's own view, so the positions index the original text, not the
    // output built so far.
    EXPECT_EQ(t.data(), text.data());
    EXPECT_EQ(m.size(), 3u);
    // The sign is tested first, since -1 would become a huge offset and make substr throw.
    std::string v = m[2].first < 0 ? "-" : std::string(t.substr(m[2].first, m[2].second - m[2].first));
    return "<" + std::string(t.substr(m[1].first, m[1].second - m[1].first)) + ":" + v + ">";
  });
  EXPECT_EQ(got, "<a:1> <b:-> <c:33>");
}

// Names are indexed by group number. Entry 0 is the whole match and has no name; group 2 is
// unnamed, so its entry is empty too.
TEST(RegexGroups, NamesAndCount) {
  const Regex re = mustCompile(R"((?P<year>\d{4})-(\d\d)-(?P<day>\d\d))");
  EXPECT_EQ(re.NumGroups(), 3);
  EXPECT_EQ(re.GroupNames(), (std::vector<std::string>{"", "year", "", "day"}));
  const Match m = re.Find("on 2024-05-17.");
  ASSERT_EQ(m.size(), 4u);
  // The date starts at byte 3, after "on ", which puts the year at 3 to 7 and the day at 11 to 13.
  EXPECT_EQ(m[1], std::make_pair(3, 7));
  EXPECT_EQ(m[3], std::make_pair(11, 13));

  const Regex plain = mustCompile("abc");
  EXPECT_EQ(plain.NumGroups(), 0);
  EXPECT_EQ(plain.GroupNames(), std::vector<std::string>{""});
}

// Compile passes on RE2's own message, so these texts depend on the wording of the RE2 library in
// use.
TEST(RegexCompile, ErrorsAreTheCompilersTextAndSilent) {
  struct Case {
    std::string pattern, want;
  } cases[] = {
      {"(abc", "missing ): (abc"},
      {"a)", "unexpected ): a)"},
      {"[z-a]", "invalid character class range: z-a"},
      {"a**", "bad repetition operator: **"},
      {"x{1001}", "invalid repetition size: {1001}"},
      {"(?P<n-x>a)", "invalid named capture group: (?P<n-x>"},
      {"\\", "trailing \\"},
      {"\xff", "invalid UTF-8"},
  };
  // Capturing starts before the first compile, as RE2 logs bad patterns to stderr unless its
  // options turn that off.
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    auto re = Regex::Compile(c.pattern);
    ASSERT_FALSE(re.has_value()) << c.pattern;
    EXPECT_EQ(re.error().Text(), c.want) << c.pattern;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A moved-from Regex has given up its compiled state and must be assigned again before it is used,
// as a is here.
TEST(Regex, MovedValueKeepsWorking) {
  Regex a = mustCompile("b+");
  Regex b = std::move(a);
  EXPECT_EQ(flat(b.FindAll("abbcb")), (std::vector<std::vector<int>>{{1, 3}, {4, 5}}));
  a = mustCompile("c");
  EXPECT_TRUE(a.MatchString("abc"));
}

}  // namespace
}  // namespace platform
