/*
 * Pins the exact bytes of the JSON output: results are compared as whole text and not parsed back.
 * Tables of input and expected text cover string escaping, number layout and compaction, with
 * syntax errors checked down to the byte offset. The writer tests chain calls on a JSONWriter and
 * compare what Finish returns, then check that value errors wait for Finish while wrong call order
 * throws at once. Each test builds its own data, so they can run in any order.
 */
#include "internal/platform/json/json_write.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

TEST(JSONQuote, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text / slash", R"("plain text / slash")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is no control character here
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"x\u2028y\u2029", R"("x\u2028y\u2029")"},
      {"\u00e9\u20ac\U0001F600\u00a0\u2027\u202a", "\"\u00e9\u20ac\U0001F600\u00a0\u2027\u202a\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
      // Every byte that is not part of valid UTF-8 becomes one \ufffd.
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
      {"\xe2\x80", R"("\ufffd\ufffd")"},            // cut-off U+2028
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONQuote(c.in), c.want) << c.in;
    EXPECT_EQ(JSONEscape(c.in), c.want.substr(1, c.want.size() - 2)) << c.in;
  }
}

// Runs of plain bytes are copied 16 and 8 at a time: a byte to escape is
// found at every place of such a block.
TEST(JSONQuote, SpecialBytesAtEveryPlaceOfABlock) {
  for (std::string special : {"<", "\"", "\xff", "\xC3\xA9", "\x1f", "\xE2\x80\xA8"}) {
    // The expected text comes from JSONEscape itself, so this test is about position only; the
    // forms are pinned by the Escapes test.
    const std::string escaped = JSONEscape(special);
    // Offsets 0 to 32 cover two blocks of 16 and the start of a third; the 20 bytes after it leave
    // room for a further block behind the special byte. At 15, the three bytes of U+2028 lie on
    // both sides of the first 16-byte border.
    for (size_t at = 0; at < 33; ++at) {
      const std::string text = std::string(at, 'A') + special + std::string(20, 'z');
      EXPECT_EQ(JSONQuote(text), "\"" + std::string(at, 'A') + escaped + std::string(20, 'z') + "\"") << text;
    }
  }
}

// The limits are tried from both sides: 1e-6 and 1e20 are plain, 1e-7 and 1e21 take an exponent.
// 9223372036854775808.0 has 16 shortest digits and 19 places, so three zeros are filled in.
TEST(JSONNumber, ShortestWithExponentOutsideRange) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {100, "100"},
      {1e20, "100000000000000000000"},
      {9223372036854775808.0, "9223372036854776000"},  // shortest digits, not the exact value
      {12345678901234567890.0, "12345678901234567000"},
      {1e21, "1e+21"},
      {999999999999999999999.0, "1e+21"},
      {-1.23456789e23, "-1.23456789e+23"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e-6, "0.000001"},
      {1.2e-6, "0.0000012"},
      {1e-5, "0.00001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    auto got = JSONNumber(c.in);
    ASSERT_TRUE(got) << c.want;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JSONNumber, NotFinite) {
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(JSONNumber(d)) << d;
  }
  EXPECT_EQ(JSONNumber(-INFINITY).error().Text(), "JSON: Zahl nicht darstellbar: -Inf");
}

TEST(JSONCompact, Valid) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" 7 ", "7"},
      {"\t\r\n{ \"a\" : [ 1 , -0.5e+3 , true , false , null ] , \"b c\" : { } }\n",
       R"({"a":[1,-0.5e+3,true,false,null],"b c":{}})"},
      {R"("<&>")", R"("\u003c\u0026\u003e")"},
      {"[\"\xe2\x80\xa8\xe2\x80\xa9\"]", R"(["\u2028\u2029"])"},
      {R"("\u00E9\n\/\"")", R"("\u00E9\n\/\"")"},  // escapes are kept as written
      {"\"\xff\"", "\"\xff\""},                    // raw text is not repaired
      {"[[],[[]],{\"\":\"\"}]", "[[],[[]],{\"\":\"\"}]"},
      {"0", "0"},
      {"-0.0E-0", "-0.0E-0"},
  };
  for (const auto& c : cases) {
    auto got = JSONCompact(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// Offsets count from 0 and point at the first byte that can't continue the value: in [1,] the
// closing bracket is at 3. Text that stops too early gets the other message, without an offset.
TEST(JSONCompact, Invalid) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {"", "ungültiges JSON: unerwartetes Ende"},
      {"  ", "ungültiges JSON: unerwartetes Ende"},
      {"[1,]", R"(ungültiges JSON: unerwartetes Zeichen "]" bei Byte 3)"},
      {"[1] [2]", R"(ungültiges JSON: unerwartetes Zeichen "[" bei Byte 4)"},
      {"{", "ungültiges JSON: unerwartetes Ende"},
      {"{\"a\" 1}", R"(ungültiges JSON: unerwartetes Zeichen "1" bei Byte 5)"},
      {"{1:2}", R"(ungültiges JSON: unerwartetes Zeichen "1" bei Byte 1)"},
      {"{\"a\":1,}", R"(ungültiges JSON: unerwartetes Zeichen "}" bei Byte 7)"},
      {"[1}", R"(ungültiges JSON: unerwartetes Zeichen "}" bei Byte 2)"},
      {"01", R"(ungültiges JSON: unerwartetes Zeichen "1" bei Byte 1)"},
      {"-", "ungültiges JSON: unerwartetes Ende"},
      {"1.", "ungültiges JSON: unerwartetes Ende"},
      {"1.e5", R"(ungültiges JSON: unerwartetes Zeichen "e" bei Byte 2)"},
      {"1e+", "ungültiges JSON: unerwartetes Ende"},
      {"+1", R"(ungültiges JSON: unerwartetes Zeichen "+" bei Byte 0)"},
      {"tru", "ungültiges JSON: unerwartetes Ende"},
      {"nul l", R"(ungültiges JSON: unerwartetes Zeichen " " bei Byte 3)"},
      {"truex", R"(ungültiges JSON: unerwartetes Zeichen "x" bei Byte 4)"},
      {"\"a\x01\"", R"(ungültiges JSON: unerwartetes Zeichen "\x01" bei Byte 2)"},
      {R"("\x")", R"(ungültiges JSON: unerwartetes Zeichen "x" bei Byte 2)"},
      {R"("\u12g4")", R"(ungültiges JSON: unerwartetes Zeichen "g" bei Byte 5)"},
      {R"("\u12)", "ungültiges JSON: unerwartetes Ende"},
      {"\"abc", "ungültiges JSON: unerwartetes Ende"},
      {"'a'", R"(ungültiges JSON: unerwartetes Zeichen "'" bei Byte 0)"},
  };
  for (const auto& c : cases) {
    auto got = JSONCompact(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Text(), c.err) << c.in;
  }
}

// The limit is on open brackets: 10000 pass and one more fails, though both texts are balanced.
TEST(JSONCompact, NestingLimit) {
  const std::string ok = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(JSONCompact(ok));
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  EXPECT_EQ(JSONCompact(deep).error().Text(), "ungültiges JSON: zu tief verschachtelt");
}

// The value of neg is -(2^53 + 1), which has no double of its own and comes out as
// -9007199254740992.
TEST(JSONMarshal, SortedKeysAndFloatNumbers) {
  const auto v = nlohmann::json::parse(R"({"b":1,"a":[true,null,"<x>"],"\u00e9":{},"z":2.5,"Z":0.000001,
      "big":12345678901234567890,"neg":-9007199254740993,"\uff61":1,"\ud83d\ude00":2,"":"e"})");
  // Keys in byte order: U+FF61 (EF BD A1) before U+1F600 (F0 9F 98 80), unlike
  // UTF-16 order. Integers pass through float64, as generic values do.
  EXPECT_EQ(JSONMarshal(v).value(),
            "{\"\":\"e\",\"Z\":0.000001,\"a\":[true,null,\"\\u003cx\\u003e\"],\"b\":1,"
            "\"big\":12345678901234567000,\"neg\":-9007199254740992,\"z\":2.5,\"\u00e9\":{},"
            "\"\uff61\":1,\"\U0001F600\":2}");
}

TEST(JSONMarshal, SpecialValues) {
  nlohmann::json v = nlohmann::json::object();
  v["bad\xff"] = std::string("x\xc3");
  // 00 FF FE splits into the six-bit groups 0, 15, 63 and 62, which are A, P, / and + in base64.
  v["bin"] = nlohmann::json::binary({0x00, 0xFF, 0xFE});
  v["neg0"] = -0.0;
  v["arr"] = nlohmann::json::array();
  EXPECT_EQ(JSONMarshal(v).value(), R"({"arr":[],"bad\ufffd":"x\ufffd","bin":"AP/+","neg0":-0})");

  EXPECT_EQ(JSONMarshal(nlohmann::json(NAN)).error().Text(), "JSON: Zahl nicht darstellbar: NaN");
  EXPECT_FALSE(JSONMarshal(nlohmann::json::array({1, {{"a", INFINITY}}})));
  EXPECT_FALSE(JSONMarshal(nlohmann::json(nlohmann::json::value_t::discarded)));
}

TEST(JSONWriter, RecordInDeclarationOrder) {
  JSONWriter w;
  // The smallest int64 is written as a subtraction because 9223372036854775808 doesn't fit the
  // signed type. Both integer extremes must come out exact, unlike integers in JSONMarshal, which
  // pass through double.
  w.BeginObject()
      .Key("url")
      .String("https://h.example/f?a=1&b=2")
      .Key("name")
      .String("a<b>.bin")
      .Key("size")
      .Int(-9223372036854775807 - 1)
      .Key("headers")
      .StringMap({{"Referer", "r"}, {"Cookie", "c"}})
      .Key("hoster")
      .String("h")
      .Key("maxConns")
      .Int(2)
      .Key("source")
      .String("")
      .Key("megaKey")
      .Bytes(std::string("\x00\xff", 2))
      .Key("external")
      .BeginObject()
      .Key("tool")
      .String("t")
      .Key("args")
      .StringArray({})
      .EndObject()
      .Key("u")
      .Uint(18446744073709551615u)
      .Key("f")
      .Float(0.5)
      .Key("ok")
      .Bool(true)
      .Key("none")
      .Null()
      .EndObject();
  // Of these calls only StringMap sorts: Cookie moves before Referer while the outer members keep
  // call order. The empty source is written too, and 00 FF gives AP8= with one padding sign.
  EXPECT_EQ(w.Finish().value(),
            R"({"url":"https://h.example/f?a=1\u0026b=2","name":"a\u003cb\u003e.bin","size":-9223372036854775808,)"
            R"("headers":{"Cookie":"c","Referer":"r"},"hoster":"h","maxConns":2,"source":"","megaKey":"AP8=",)"
            R"("external":{"tool":"t","args":[]},"u":18446744073709551615,"f":0.5,"ok":true,"none":null})");
}

TEST(JSONWriter, ArraysRawAndGenericValues) {
  JSONWriter w;
  const std::string items[] = {"a", "\n"};
  // Raw loses its blanks and has < and > escaped; Value sorts x before y. The empty object and
  // array check that the commas are placed by the outer array.
  w.BeginArray()
      .Int(1)
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .Raw(" { \"id\" : \"<g1>\" } ")
      .Value(nlohmann::json{{"y", 1}, {"x", "&"}})
      .StringArray(items)
      .EndArray();
  EXPECT_EQ(w.Finish().value(), R"([1,{},[],{"id":"\u003cg1\u003e"},{"x":"\u0026","y":1},["a","\n"]])");

  // The key is escaped like any string; a scalar may stand alone.
  EXPECT_EQ(JSONWriter().BeginObject().Key("<").Raw("[]").EndObject().Finish().value(), R"({"\u003c":[]})");
  EXPECT_EQ(JSONWriter().String("x").Finish().value(), R"("x")");
}

TEST(JSONWriter, ValueErrorsReachFinish) {
  JSONWriter w;
  // Both values fail, yet the calls around them are accepted, because a failed value still counts
  // as the value of its key.
  w.BeginObject().Key("a").Float(NAN).Key("b").Raw("{").EndObject();
  auto got = w.Finish();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "JSON: Zahl nicht darstellbar: NaN");  // the first one wins

  // Finish leaves the writer empty and usable.
  w.Int(3);
  // A leftover error or a set top-level mark would show here: the first would fail Finish, the
  // second would make Int throw.
  EXPECT_EQ(w.Finish().value(), "3");

  EXPECT_EQ(JSONWriter().BeginArray().Raw("").EndArray().Finish().error().Text(), "ungültiges JSON: unerwartetes Ende");
}

// Each check uses a fresh writer, so no state carries over from the call that threw.
TEST(JSONWriter, MisuseThrows) {
  EXPECT_THROW(JSONWriter().BeginObject().String("v"), std::logic_error);           // value without key
  EXPECT_THROW(JSONWriter().BeginArray().Key("k"), std::logic_error);               // key in an array
  EXPECT_THROW(JSONWriter().Key("k"), std::logic_error);                            // key at top level
  EXPECT_THROW(JSONWriter().BeginObject().Key("a").Key("b"), std::logic_error);     // two keys
  EXPECT_THROW(JSONWriter().BeginObject().Key("a").EndObject(), std::logic_error);  // key without value
  EXPECT_THROW(JSONWriter().BeginObject().EndArray(), std::logic_error);
  EXPECT_THROW(JSONWriter().EndObject(), std::logic_error);
  EXPECT_THROW(JSONWriter().Int(1).Int(2), std::logic_error);
  // The cast drops the [[nodiscard]] result; here an object is still open, in the next line
  // nothing has been written.
  EXPECT_THROW((void)JSONWriter().BeginObject().Finish(), std::logic_error);
  EXPECT_THROW((void)JSONWriter().Finish(), std::logic_error);
}

}  // namespace
}  // namespace platform
