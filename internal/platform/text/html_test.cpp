#include "internal/platform/text/html.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace platform {
namespace {

// The html5lib tokenizer cases, run through the decoder. Every case starts in
// the data state; the ones whose input holds '<' put the reference inside an
// attribute value, where the legacy names decode differently ("&not=" stays),
// so they do not describe text content and are skipped.
class Html5libEntities : public testing::TestWithParam<const char*> {};

TEST_P(Html5libEntities, TextContentCases) {
  const std::string path = std::string(KX_SOURCE_DIR "/testdata/html5lib-entities/") + GetParam();
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream buf;
  buf << in.rdbuf();
  const auto doc = nlohmann::json::parse(buf.str());

  int run = 0;
  for (const auto& t : doc.at("tests")) {
    const auto input = t.at("input").get<std::string>();
    if (input.find('<') != std::string::npos) continue;
    std::string want;
    for (const auto& tok : t.at("output")) {
      ASSERT_EQ(tok.at(0), "Character") << t.at("description");
      want += tok.at(1).get<std::string>();
    }
    EXPECT_EQ(UnescapeHTML(input), want) << t.at("description") << ": " << input;
    ++run;
  }
  EXPECT_GT(run, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Html5libEntities,
                         testing::Values("namedEntities.test", "numericEntities.test", "entities.test"),
                         [](const auto& info) {
                           const std::string file = info.param;
                           return file.substr(0, file.find('.'));
                         });

TEST(UnescapeHTML, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // Nothing to decode.
      {"", ""},
      {"plain text", "plain text"},
      {"&", "&"},
      {"a & b", "a & b"},
      {"&&&", "&&&"},
      {"&;", "&;"},
      {"&#", "&#"},
      {"&#;", "&#;"},
      {"&#x", "&#x"},
      {"&#X;", "&#X;"},
      {"&#xg;", "&#xg;"},
      {"&#a1;", "&#a1;"},
      {"&bogus;", "&bogus;"},
      {"&AMp;", "&AMp;"},          // names are case-sensitive
      {"\xff&\xfe", "\xff&\xfe"},  // invalid UTF-8 passes through

      // Named references: longest match, legacy names without ';'.
      {"&amp;", "&"},
      {"&amp", "&"},
      {"&ampx", "&x"},
      {"&amp;lt;", "&lt;"},  // one level per call
      {"&lt&gt", "<>"},
      {"&copy2024", "\u00a92024"},
      {"&notin;", "\u2209"},
      {"&notin", "\u00acin"},  // "notin" without ';' is no name, "not" is
      {"&notit;", "\u00acit;"},
      {"&nbsp&nbsp;", "\u00a0\u00a0"},
      {"&hellip", "&hellip"},  // only the legacy names work without ';'
      {"&hellip;", "\u2026"},
      {"&frac12;&frac34", "\u00bd\u00be"},
      {"&nLt;", "\u226a\u20d2"},  // two code points
      {"&CounterClockwiseContourIntegral;", "\u2233"},
      {"&CounterClockwiseContourIntegra;", "&CounterClockwiseContourIntegra;"},
      {"x&amp", "x&"},
      {"&am", "&am"},

      // Numeric references.
      {"&#65;&#x41;&#X41;", "AAA"},
      {"&#65", "A"},
      {"&#x41g", "Ag"},
      {"&#97a", "aa"},
      {"&#0000000000000000000000065;", "A"},
      {"&#x0000000000000000000000041;", "A"},
      {"&#225;&#xE1;&#xe1;", "\u00e1\u00e1\u00e1"},
      {"&#x1F600;", "\U0001F600"},
      {"&#0;", "\uFFFD"},
      {"&#x0", "\uFFFD"},
      {"&#xD800;", "\uFFFD"},
      {"&#57343;", "\uFFFD"},
      {"&#x10FFFF;", "\U0010FFFF"},
      {"&#x110000;", "\uFFFD"},
      {"&#1114112;", "\uFFFD"},
      {"&#4294967361;", "\uFFFD"},  // 2^32 + 65 must not wrap to 'A'
      {"&#x100000041;", "\uFFFD"},
      {"&#99999999999999999999999999999999999999;", "\uFFFD"},
      {"&#128;&#x80;", "\u20ac\u20ac"},
      {"&#x9F;", "\u0178"},
      {"&#x81;&#x9D;", "\u0081\u009d"},  // holes in Windows-1252 stay
      {"&#1;&#x7F;&#xFFFE;&#xFDD0;", "\u0001\u007f\uFFFE\uFDD0"},
      {"&#13;", "\r"},
      {"&#38;amp;", "&amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeHTML(c.in), c.want) << c.in;
  EXPECT_EQ(UnescapeHTML(std::string_view()), "");  // a view without data
}

// Decoded text can be longer than its source; many growing references in a row
// fill the output buffer to the limit.
TEST(UnescapeHTML, GrowingReferencesFillBuffer) {
  std::string in, want;
  for (int i = 0; i < 10000; ++i) {
    in += "&nLt;";
    want += "\u226a\u20d2";
  }
  EXPECT_EQ(UnescapeHTML(in), want);
  EXPECT_EQ(UnescapeHTML(in + "&#0"), want + "\uFFFD");
}

}  // namespace
}  // namespace platform
