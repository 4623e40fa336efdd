/*
 * Pins down the decoder's behaviour by feeding it literal JSON and comparing the filled records or
 * the complete error texts. The sample records plug in through ReadJSON functions, which Decode
 * reaches by way of Value::Read; one pair uses the strict dialect and the other carries Go names
 * for the Go dialect. Most tests are tables of input and expected result, while others start from
 * a prefilled record or walk a Document by hand. The last test runs a directory of sample files
 * and judges only whether each one is accepted. No state is shared between tests, so they can run
 * in any order.
 */
#include "internal/platform/json/json_read.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace platform::json {
namespace {

// The fields between them use the string, int64, vector, map and optional overloads of
// Value::Read, so one record can provoke the type errors of each.
struct Inner {
  std::string Name;
  int64_t N = 0;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> M;
  std::optional<bool> Flag;
  // Their keys contain k and s, the two letters that also match a non-ASCII character when case is
  // ignored.
  std::string Kelvin, Size;
};

// Must stay in the namespace of Inner, since argument-dependent lookup is what lets Value::Read
// find it. Each Field keeps a pointer to its target, so the list binds straight to the members of
// r and decoding writes into them without a copy.
Status ReadJSON(const Value& v, Inner& r) {
  return v.ReadFields({{"name", r.Name},
                       {"n", r.N},
                       {"tags", r.Tags},
                       {"m", r.M},
                       {"flag", r.Flag},
                       {"kelvin", r.Kelvin},
                       {"size", r.Size}});
}

// Holds Inner directly, in a vector and in an optional, so that error paths such as "in.n",
// "list[1]" and "p" can be checked, next to a generic value and a map of generic values.
struct Outer {
  Inner In;
  std::vector<Inner> List;
  std::optional<Inner> P;
  nlohmann::json Any;
  std::map<std::string, nlohmann::json> J;
  std::string Lower, Upper;  // keys "x" and "X": exact match wins over folding
};

// Both "x" and "X" are bound here, so each key has an exact field and a second one that fits only
// when case is ignored.
Status ReadJSON(const Value& v, Outer& r) {
  return v.ReadFields(
      {{"in", r.In}, {"list", r.List}, {"p", r.P}, {"any", r.Any}, {"j", r.J}, {"x", r.Lower}, {"X", r.Upper}});
}

// Starts from a default Outer, and on failure drops whatever was already filled in and hands back
// only the error. A test that needs earlier content in the record has to call Decode itself.
Result<Outer> decodeOuter(std::string_view text) {
  Outer o;
  if (auto st = Decode(text, o); !st) return std::unexpected(st.error());
  return o;
}

// Columns start at 1: the eight bytes of {"in": { put the end of input at column 9, and in {"x":
// 1e400} column 11 is the last digit of the number. Inputs holding a NUL byte are built with an
// explicit length, because construction from a plain literal would stop at the NUL. In the
// long-literal case the bracket, the quote and 100 letters put the control character at column
// 103, while the echo stops after the quote and 39 letters.
TEST(JSONRead, Errors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // Unknown keys, named with the path of their object.
      {R"({"nmae": 1})", R"(json: unknown field "nmae")"},
      {R"({"in": {"name": "a", "nmae": "b"}})", R"(json: in: unknown field "nmae")"},
      {R"({"list": [{}, {"mach": ""}]})", R"(json: list[1]: unknown field "mach")"},
      {R"({"p": {"x\"y": 1}})", R"(json: p: unknown field "x\"y")"},
      // The first problem in document order counts.
      {R"({"in": {"n": "1"}, "zzz": 1})", "json: in.n: expected 64-bit integer, got string"},
      {R"({"zzz": 1, "in": {"n": "1"}})", R"(json: unknown field "zzz")"},
      // Wrong JSON types.
      {R"({"in": {"name": 1}})", "json: in.name: expected string, got number"},
      {R"({"in": {"tags": "a"}})", "json: in.tags: expected array, got string"},
      {R"({"in": {"tags": ["a", true]}})", "json: in.tags[1]: expected string, got bool"},
      {R"({"in": {"m": {"k": []}}})", "json: in.m.k: expected string, got array"},
      {R"({"in": {"m": []}})", "json: in.m: expected object, got array"},
      {R"({"in": {"flag": "yes"}})", "json: in.flag: expected bool, got string"},
      {R"({"list": {}})", "json: list: expected array, got object"},
      {R"({"p": 5})", "json: p: expected object, got number"},
      {R"({"j": [1]})", "json: j: expected object, got array"},
      {R"([])", "json: expected object, got array"},
      {R"("x")", "json: expected object, got string"},
      // int64 takes integers in range only.
      {R"({"in": {"n": 1e3}})", "json: in.n: expected 64-bit integer, got number 1e3"},
      {R"({"in": {"n": 1.0}})", "json: in.n: expected 64-bit integer, got number 1.0"},
      {R"({"in": {"n": 9223372036854775808}})", "json: in.n: expected 64-bit integer, got number 9223372036854775808"},
      {R"({"in": {"n": -9223372036854775809}})",
       "json: in.n: expected 64-bit integer, got number -9223372036854775809"},
      // Syntax: line and column of the offending byte (columns count bytes).
      {"", "json: unexpected end of input"},
      {" \t\r\n ", "json: unexpected end of input"},
      {R"({"in": {)",
       "json: line 1, column 9: syntax error while parsing object key - unexpected end of input; "
       "expected string literal"},
      {"{\n  \"x\": tru\n}",
       "json: line 2, column 11: syntax error while parsing value - invalid literal; "
       "last read: '\"x\": tru<U+000A>'"},
      {"{\"x\": \"\xff\xff\", y}",
       "json: line 1, column 13: syntax error while parsing object key - invalid literal; "
       "last read: '\"\xEF\xBF\xBD\xEF\xBF\xBD\", y'; expected string literal"},
      {"{\"x\": 1e400}", "json: line 1, column 11: number overflow parsing '1e400'"},
      {std::string("{\"x\": \"a\0b\"}", 12), "json: line 1, column 9: unexpected NUL byte"},
      {std::string("{\"x\": 1\0}", 9), "json: line 1, column 8: unexpected NUL byte"},
      {"\xEF\xBB\xBF{}", "json: line 1, column 1: byte-order mark is not allowed"},
      {R"({"x": "a" // note
})",
       "json: line 1, column 11: syntax error while parsing object - invalid literal; last read: '\"a\" /'; "
       "expected '}'"},
      // A long literal is not echoed in full.
      {"[\"" + std::string(100, 'a') + "\x01\"]",
       "json: line 1, column 103: syntax error while parsing value - invalid string: control character U+0001 "
       "(SOH) must be escaped to \\u0001; last read: '\"" +
           std::string(39, 'a') + "...'"},
  };
  for (const auto& c : cases) {
    auto got = decodeOuter(c.in);
    // Must be fatal: reading error() from a result that holds a value is undefined. The text
    // comparison below is not fatal, so one wrong message does not hide the others.
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().Text(), c.want) << c.in;
  }
}

// The int64 values sit exactly on both ends of the range; the Errors test holds the neighbours one
// step outside, which are refused.
TEST(JSONRead, Values) {
  auto o = decodeOuter(R"({
    "in": {"name": "a", "n": -9223372036854775808, "tags": ["t1", "t2"], "m": {"k": "v", "e": null},
           "flag": false},
    "list": [{"n": 9223372036854775807}, {"n": -0}],
    "p": {},
    "any": {"s": "x", "n": [1, -0, 2.5, 1e300, 18446744073709551616], "b": true, "z": null, "o": {}},
    "j": {"a": 1, "b": [null]}
  } trailing text [ is not looked at)");
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  EXPECT_EQ(o->In.Name, "a");
  EXPECT_EQ(o->In.N, INT64_MIN);
  EXPECT_EQ(o->In.Tags, (std::vector<std::string>{"t1", "t2"}));
  // The null under "e" still creates an entry: each member is decoded into a fresh string, null
  // leaves that string empty, and it is then stored under its key.
  EXPECT_EQ(o->In.M, (std::map<std::string, std::string>{{"e", ""}, {"k", "v"}}));
  EXPECT_EQ(o->In.Flag, std::optional<bool>(false));
  ASSERT_EQ(o->List.size(), 2u);
  EXPECT_EQ(o->List[0].N, INT64_MAX);
  EXPECT_EQ(o->List[1].N, 0);
  ASSERT_TRUE(o->P.has_value());  // an empty object is present
  EXPECT_EQ(o->P->Name, "");

  // Generic values: numbers are doubles, "-0" included (as Go reads it).
  const nlohmann::json& any = o->Any;
  // Fatal because the lookups below use the const operator[], which needs an object and cannot
  // insert a missing key.
  ASSERT_TRUE(any.is_object());
  EXPECT_EQ(any["s"], "x");
  // Checks the stored kind, since a plain nlohmann parse would keep 1 as an integer. The last
  // element is 2^64, one more than an unsigned 64-bit integer can hold.
  for (const auto& n : any["n"]) EXPECT_TRUE(n.is_number_float()) << n;
  EXPECT_EQ(any["n"][0].get<double>(), 1.0);
  // The sign bit is tested because -0.0 == 0.0 is true, so comparing values could not tell them
  // apart.
  EXPECT_TRUE(std::signbit(any["n"][1].get<double>()));
  EXPECT_EQ(any["n"][3].get<double>(), 1e300);
  EXPECT_EQ(any["n"][4].get<double>(), 18446744073709551616.0);
  EXPECT_EQ(any["b"], true);
  EXPECT_TRUE(any["z"].is_null());
  EXPECT_EQ(o->J.size(), 2u);
  // nlohmann compares integers and floats by value, so this checks the number only; the loop over
  // "n" above is what checks the kind.
  EXPECT_EQ(o->J["a"], nlohmann::json(1.0));
  EXPECT_EQ(o->J["b"], nlohmann::json::parse("[null]"));
}

// Exactness chooses the field for one key, not the winner among several keys. In the third case
// "name" stores "b" and the later "nAmE" folds to the same field and replaces it with "a". The two
// x cases swap the order of the keys to show that it does not affect which field each one reaches.
TEST(JSONRead, KeysMatchExactlyThenWithoutCase) {
  struct Case {
    std::string in;
    std::string name, lower, upper;
  } cases[] = {
      {R"({"in": {"NAME": "a"}})", "a", "", ""},
      {R"({"in": {"Name": "a", "name": "b"}})", "b", "", ""},  // duplicates: the last wins
      {R"({"in": {"name": "b", "nAmE": "a"}})", "a", "", ""},
      {R"({"x": "l", "X": "u"})", "", "l", "u"},
      {R"({"X": "u", "x": "l"})", "", "l", "u"},
  };
  for (const auto& c : cases) {
    auto o = decodeOuter(c.in);
    ASSERT_TRUE(o.has_value()) << c.in << ": " << o.error().Text();
    EXPECT_EQ(o->In.Name, c.name) << c.in;
    EXPECT_EQ(o->Lower, c.lower) << c.in;
    EXPECT_EQ(o->Upper, c.upper) << c.in;
  }
  // Go folds U+212A KELVIN SIGN to k and U+017F LONG S to s; other letters
  // outside ASCII never match.
  auto o = decodeOuter("{\"in\": {\"\\u212Aelvin\": \"K\", \"\xC5\xBFize\": \"S\"}}");
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  EXPECT_EQ(o->In.Kelvin, "K");
  EXPECT_EQ(o->In.Size, "S");
  // The second letter is an a with an acute accent, which must not be taken for the plain a of
  // "name".
  auto bad = decodeOuter("{\"in\": {\"n\xC3\xA1me\": \"x\"}}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "json: in: unknown field \"n\xC3\xA1me\"");
}

// Calls Decode directly on a prefilled record, because only existing content can show what null
// keeps and what it clears.
TEST(JSONRead, NullAndDuplicatesFollowGo) {
  Outer o;
  o.In.Name = "keep";
  o.In.N = 7;
  o.In.Flag = true;
  o.In.Tags = {"x"};
  o.P = Inner{};
  o.Any = 1;
  ASSERT_TRUE(Decode(R"({"in": {"name": null, "n": null, "flag": null, "tags": null}, "p": null, "any": null})", o));
  EXPECT_EQ(o.In.Name, "keep");  // null leaves scalars alone...
  EXPECT_EQ(o.In.N, 7);
  EXPECT_FALSE(o.In.Flag.has_value());  // ...and empties the rest
  EXPECT_TRUE(o.In.Tags.empty());
  EXPECT_FALSE(o.P.has_value());
  EXPECT_TRUE(o.Any.is_null());

  // A repeated key decodes into what the first one left: records and maps
  // merge, arrays reuse their elements, scalars are replaced.
  auto d = decodeOuter(R"({"p": {"name": "a"}, "p": {"n": 2},
                           "in": {"m": {"a": "1"}, "m": {"b": "2"}},
                           "list": [{"name": "x", "n": 1}, {"name": "y"}], "list": [{"n": 5}]})");
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  // The second "p" finds the optional already engaged and decodes into the present Inner, so the
  // name from the first one survives.
  EXPECT_EQ(d->P->Name, "a");
  EXPECT_EQ(d->P->N, 2);
  // Reading an object into a map does not clear it first; members are inserted or replaced one by
  // one.
  EXPECT_EQ(d->In.M, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  // The second list resizes the vector from two elements to one, which keeps element 0. Its {"n":
  // 5} then sets only N, so the name "x" is left over from the first list.
  ASSERT_EQ(d->List.size(), 1u);
  EXPECT_EQ(d->List[0].Name, "x");
  EXPECT_EQ(d->List[0].N, 5);
  // In generic objects the last of duplicate keys wins outright.
  auto g = decodeOuter(R"({"any": {"a": {"x": 1}, "a": {"y": 2}}})");
  ASSERT_TRUE(g.has_value());
  // Unlike the record above, the two objects under "a" are not merged: the "x" of the first is
  // gone.
  EXPECT_EQ(g->Any, nlohmann::json::parse(R"({"a": {"y": 2.0}})"));

  // null at the top leaves the record as it was.
  Inner r;
  r.Name = "same";
  ASSERT_TRUE(Decode("null", r));
  EXPECT_EQ(r.Name, "same");
}

TEST(JSONRead, StringsAreRepairedAsGoDoes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("plain")", "plain"},
      {"\"a\xff"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xe2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // truncated sequence: one U+FFFD per byte
      {"\"\xed\xa0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"\xe6\x97\xa5\"", "\xe6\x97\xa5"},
  };
  for (const auto& c : cases) {
    std::string got;
    auto st = Decode(c.in, got);
    ASSERT_TRUE(st.has_value()) << c.in << ": " << st.error().Text();
    EXPECT_EQ(got, c.want) << c.in;
  }
  // Keys are repaired too, and the error names the repaired key.
  Inner r;
  auto st = Decode("{\"\xff\": 1}", r);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "json: unknown field \"\xEF\xBF\xBD\"");
}

TEST(JSONRead, DeepAndLargeInputs) {
  // Builds n arrays inside one another, so n is exactly the nesting depth: 1000 must pass and 1001
  // must fail.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  nlohmann::json v;
  ASSERT_TRUE(Decode(nested(kMaxDepth), v));
  auto st = Decode(nested(kMaxDepth + 1), v);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "json: nesting deeper than 1000 levels");
  // Far deeper (unclosed) input is refused without exhausting the stack.
  st = Decode(std::string(1'000'000, '['), v);
  ASSERT_FALSE(st.has_value());
  // The depth error, rather than an unexpected end of input, shows that parsing stops at the limit
  // before it reaches the end of the text.
  EXPECT_EQ(st.error().Text(), "json: nesting deeper than 1000 levels");
  // Fails whatever the depth limit, since the second brace stands where a key is required; hence
  // only the failure is checked, not its text.
  st = Decode(std::string(500'000, '{'), v);
  ASSERT_FALSE(st.has_value());

  // Many values and long strings.
  std::string big = "[";
  // Each number is followed by a comma, so the closing 0 is needed to make the array valid. It
  // also brings the count to 200,001, with element i equal to i up to 199,999.
  for (int i = 0; i < 200'000; ++i) big += std::to_string(i) + ",";
  big += "0]";
  std::vector<int64_t> nums;
  ASSERT_TRUE(Decode(big, nums));
  EXPECT_EQ(nums.size(), 200'001u);
  EXPECT_EQ(nums[199'999], 199'999);
  std::string s;
  ASSERT_TRUE(Decode("\"" + std::string(8 << 20, 'x') + "\"", s));
  EXPECT_EQ(s.size(), size_t{8} << 20);
}

TEST(JSONRead, DocumentView) {
  // The document must outlive root, arr, b and the iterators below, which refer to it and own
  // nothing. Root() without a Binding gives the strict dialect's texts.
  auto doc = Document::Parse(R"({"a": [1, {"b": null}], "a": "dup"})");
  ASSERT_TRUE(doc.has_value());
  const Value root = doc->Root();
  EXPECT_EQ(root.kind(), Value::Kind::Object);
  EXPECT_EQ(root.size(), 2u);  // duplicates are kept in document order
  std::vector<std::string> keys;
  for (Value m : root) keys.emplace_back(m.Key());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "a"}));
  // The first of the two "a" members, which is the array; the second is the string "dup".
  const Value arr = *root.begin();
  EXPECT_EQ(arr.KindName(), "array");
  auto it = arr.begin();
  ++it;
  // Steps to element 1 of the array and takes its first member, which gives the path a[1].b
  // checked below.
  const Value b = *(*it).begin();
  EXPECT_EQ(b.Path(), "a[1].b");
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(b.Problem("bad").Text(), "json: a[1].b: bad");
  EXPECT_EQ(root.Problem("bad").Text(), "json: bad");
}

// The Go dialect: the same binder, Go's texts, unknown keys skipped.
struct Link {
  std::string URL;
  int64_t Size = 0;
  std::map<std::string, std::string> Headers;
};

// "size" names its type because an int64_t field would otherwise be reported as int64. The other
// two fields get theirs from GoTypeOf, which knows strings and string maps.
Status ReadJSON(const Value& v, Link& l) {
  return v.ReadFields(Record{"Link", "pkg.Link"}, {{"url", l.URL}, {"size", l.Size, "int"}, {"headers", l.Headers}});
}

struct Msg {
  std::string ID;
  std::vector<Link> Links;
  std::optional<Link> Main;
};

// "id" is raw, so the record keeps the exact text of whatever value is sent, blanks and quotes
// included. "links" must name its type, as GoTypeOf gives an empty name for a vector of records.
// "main" gives none, so the "pkg.Link" in its errors comes from the Record of Link.
Status ReadJSON(const Value& v, Msg& m) {
  return v.ReadFields(Record{"msg", "pkg.msg"},
                      {Field::Raw("id", m.ID), {"links", m.Links, "[]pkg.Link"}, {"main", m.Main}});
}

// Raises the nesting limit from 1000 to 10000 levels and makes text after the first value an
// error, which the trailing x case below relies on.
constexpr Document::Options kGo{.maxDepth = static_cast<int>(kMaxWireDepth), .whole = true, .dialect = Dialect::kGo};

// Go's texts name the innermost record and then the field names from the top, without array
// indices: a bad url inside a link reads Link.links.url. For "headers" a wrong container names
// map[string]string, but a wrong member names string, because the type being filled is narrowed to
// the element type inside the map. The raw id 1e400 passes since nothing converts it to a double.
TEST(JSONRead, GoDialect) {
  struct Case {
    std::string in, want;  // want: the error, or the id and the first link's url and size
  } cases[] = {
      {R"({"id": [1, {"a" : 2}], "links": [{"URL": "u", "size": 3, "more": 1}], "extra": {}})", "[1, {\"a\" : 2}] u 3"},
      {R"({"id": 1e400, "links": [{"\u017Fize": 1, "url": "x"}]})", "1e400 x 1"},
      {R"({"links": [{"url": 1}]})",
       "json: cannot unmarshal number into Go struct field Link.links.url of type string"},
      {R"({"links": [{"size": 1.5}]})",
       "json: cannot unmarshal number 1.5 into Go struct field Link.links.size of type int"},
      {R"({"links": [{"headers": {"a": true}}]})",
       "json: cannot unmarshal bool into Go struct field Link.links.headers of type string"},
      {R"({"links": [{"headers": []}]})",
       "json: cannot unmarshal array into Go struct field Link.links.headers of type map[string]string"},
      {R"({"links": [7]})", "json: cannot unmarshal number into Go struct field msg.links of type pkg.Link"},
      {R"({"links": {}})", "json: cannot unmarshal object into Go struct field msg.links of type []pkg.Link"},
      {R"({"main": "x"})", "json: cannot unmarshal string into Go struct field msg.main of type pkg.Link"},
      {R"([])", "json: cannot unmarshal array into Go value of type pkg.msg"},
      // Syntax errors win and carry no position.
      {R"({"links": [{"url": 1}]} x)", "invalid character 'x' after top-level value"},
      {"", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{}", "invalid character '\u00ef' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    Msg m;
    auto st = Decode(c.in, m, kGo);
    // Folds both outcomes into one string so that a single column of the table serves for errors
    // and values. The "-" avoids reading Links[0] from an empty vector.
    const std::string got =
        !st ? st.error().Text()
            : m.ID + " " + (m.Links.empty() ? "-" : m.Links[0].URL + " " + std::to_string(m.Links[0].Size));
    EXPECT_EQ(got, c.want) << c.in;
  }
}

TEST(JSONRead, FormerBugs) {
  // A NUL byte after the value of a whole text was taken for its end.
  auto doc = Document::Parse(std::string("{}\0x", 4), {.whole = true});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().Text(), "json: line 1, column 3: invalid character '\\x00' after top-level value");
  // A first value "-0" followed by digits read as 0, not as Go's -0.
  nlohmann::json v;
  // A number cannot go on after a leading zero, so the first value is "-0" and "12" is ignored as
  // text behind it.
  ASSERT_TRUE(Decode("-012", v));
  EXPECT_TRUE(std::signbit(v.get<double>()));
}

// The parsing corpus read into a generic value, the way Go's decoder reads it
// into an interface value.
TEST(JSONRead, JSONTestSuite) {
  std::filesystem::path dir = std::filesystem::path(KX_SOURCE_DIR) / "testdata/jsontestsuite/test_parsing";
  // Tries a second location before giving up, and skips rather than fails when the corpus is in
  // neither.
  if (!std::filesystem::exists(dir))
    dir = std::filesystem::path(KX_SOURCE_DIR) / "../shared/testdata/jsontestsuite/test_parsing";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no JSONTestSuite corpus at " << dir;
  // Not JSON as a whole, but with a complete first value: the text after it is
  // ignored.
  const std::set<std::string> first_value_ok = {
      "n_array_comma_after_close.json",
      "n_array_extra_close.json",
      "n_multidigit_number_then_00.json",
      "n_object_trailing_comment.json",
      "n_object_trailing_comment_open.json",
      "n_object_trailing_comment_slash_open.json",
      "n_object_trailing_comment_slash_open_incomplete.json",
      "n_object_with_trailing_garbage.json",
      "n_string_with_trailing_garbage.json",
      "n_structure_array_trailing_garbage.json",
      "n_structure_array_with_extra_array_close.json",
      "n_structure_close_unopened_array.json",
      "n_structure_double_array.json",
      "n_structure_number_with_trailing_garbage.json",
      "n_structure_object_followed_by_closing_object.json",
      "n_structure_object_with_trailing_garbage.json",
      "n_structure_trailing_#.json",
  };
  // Left open by the corpus; decided as Go's decoder does: strings are
  // repaired, numbers beyond the double range, byte-order marks and UTF-16 are
  // refused.
  const std::set<std::string> i_rejected = {
      "i_number_huge_exp.json",          "i_number_neg_int_huge_exp.json",  "i_number_pos_double_huge_exp.json",
      "i_number_real_neg_overflow.json", "i_number_real_pos_overflow.json", "i_string_UTF-16LE_with_BOM.json",
      "i_string_utf16BE_no_BOM.json",    "i_string_utf16LE_no_BOM.json",    "i_structure_UTF-8_BOM_empty_object.json",
  };
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Binary mode keeps the bytes exactly as stored on platforms that translate line ends in text
    // mode.
    std::ifstream f(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    nlohmann::json v;
    const bool ok = Decode(ss.str(), v).has_value();
    bool want;
    // The first letter of the file name carries the verdict: y must be accepted, n refused unless
    // its first value is complete, and the rest accepted unless listed in i_rejected. A new file
    // with another prefix would thus be expected to decode.
    switch (name[0]) {
      case 'y': want = true; break;
      case 'n': want = first_value_ok.contains(name); break;
      default: want = !i_rejected.contains(name); break;
    }
    EXPECT_EQ(ok, want) << name;
    ++files;
  }
  // Guards against a partial corpus, which would pass the loop unnoticed. The count has to change
  // whenever files are added to or removed from the directory.
  EXPECT_EQ(files, 318);
}

}  // namespace
}  // namespace platform::json
