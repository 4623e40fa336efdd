/*
 * Checks the plugin protocol's text form in both directions against what Go's encoder and decoder
 * give. Two tests run tables through roundTrip, which decodes a text, encodes the record again and
 * compares the outcome, or the error text, with the table's words. The tests after them pin down
 * single rules: raw members, the depth limit, empty members, escapes and error codes. Nothing is
 * shared between the tests but the helper functions, so each can run alone.
 */
#include "internal/plugins/process/protocol.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/platform/error.h"
#include "internal/platform/json/json_write.h"
#include "internal/plugins/process/protocol_json.h"

namespace plugins::process {
namespace {

using namespace std::literals;

// Binary mode hands the decoder the exact bytes, including carriage returns and invalid UTF-8. A
// file that cannot be opened reads as empty text.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a decoding gives, in the form of the tables: the record written again,
// or the error text.
std::string lineOrError(const platform::Result<std::string>& line) {
  // The error text takes the place of the line, so one column of a table can hold either outcome.
  if (!line) return line.error().Text();
  std::string s = *line;
  // The tables hold records without the line end; one newline goes, and a second would stay and
  // show up as a difference.
  if (s.ends_with('\n')) s.pop_back();
  return s;
}

// The bool speaks of decoding alone: an rpcMsg that decodes but cannot be written again gives true
// together with the encoder's error text.
template <class T>
std::pair<bool, std::string> roundTrip(std::string_view input) {
  // Value-initialised, so members the input leaves out show their empty state in the text written
  // back.
  T v{};
  if (auto st = Decode(input, v); !st) return {false, st.error().Text()};
  // EncodeLine can fail because it checks raw members, hence the way through lineOrError; Encode
  // gives the text of the other records directly.
  if constexpr (std::is_same_v<T, rpcMsg>) {
    return {true, lineOrError(EncodeLine(v))};
  } else {
    return {true, Encode(v)};
  }
}

// Every file of the JSON test suite, decoded whole into the message record,
// gives what Go's decoder gives (tables made by scripts/check_protocol_go.sh).
TEST(ProtocolDecode, JSONTestSuiteAsGoDecodesIt) {
  struct Case {
    std::string_view file;
    bool ok;
    std::string_view want;
  };
  // The included file supplies the rows of this initialiser, so its entries must follow the member
  // order of Case.
  const Case cases[] = {
#include "internal/plugins/process/protocol_go_suite.inc"
  };
  const std::filesystem::path dir = std::filesystem::path(KX_SOURCE_DIR) / "testdata/jsontestsuite/test_parsing";
  // The names on disk are gathered apart from the table, so that the comparison at the end catches
  // a file without a row as well as a row without a file.
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.insert(e.path().filename().string());
  std::set<std::string> covered;
  for (const Case& c : cases) {
    covered.insert(std::string(c.file));
    const std::string data = readFile(dir / c.file);
    const auto [ok, got] = roundTrip<rpcMsg>(data);
    // The text is printed along with the flag, since it holds the decoder's error when a file was
    // expected to pass.
    EXPECT_EQ(ok, c.ok) << c.file << ": " << got;
    EXPECT_EQ(got, c.want) << c.file;
  }
  EXPECT_EQ(covered, files) << "regenerate the table with scripts/check_protocol_go.sh";
}

// Tolerant decoding of every record, and writing it again, as Go does both.
TEST(ProtocolDecode, RecordsAsGoDecodesThem) {
  struct Case {
    std::string_view type;
    std::string_view input;
    bool ok;
    std::string_view want;
  };
  const Case cases[] = {
#include "internal/plugins/process/protocol_go_records.inc"
  };
  // Maps the type name of a row to the decoder of that record. A record added to the table needs
  // an entry here: at() throws for an unknown name, so its rows cannot be skipped unnoticed.
  const std::map<std::string_view, std::function<std::pair<bool, std::string>(std::string_view)>> decoders = {
      {"rpcMsg", roundTrip<rpcMsg>},
      {"RPCError", roundTrip<RPCError>},
      {"HelloParams", roundTrip<HelloParams>},
      {"HelloResult", roundTrip<HelloResult>},
      {"AccountParams", roundTrip<AccountParams>},
      {"ResolveParams", roundTrip<ResolveParams>},
      {"ResolveLink", roundTrip<ResolveLink>},
      {"ResolveResult", roundTrip<ResolveResult>},
      {"HTTPParams", roundTrip<HTTPParams>},
      {"HTTPResult", roundTrip<HTTPResult>},
      {"LogParams", roundTrip<LogParams>},
  };
  for (const Case& c : cases) {
    const auto [ok, got] = decoders.at(c.type)(c.input);
    EXPECT_EQ(ok, c.ok) << c.type << " " << c.input << ": " << got;
    EXPECT_EQ(got, c.want) << c.type << " " << c.input;
  }
}

// Raw members keep blanks, escapes and number spelling, so an id of 1.0 does not turn into 1. A
// missing member reads as empty text while an explicit null reads as the four letters, which keeps
// "result":null apart from no result.
TEST(ProtocolDecode, LinesKeepRawTextExactly) {
  struct Case {
    std::string_view line;
    std::string_view id, method, params, result;
  };
  // The value 1e400 is too large for a double and passes because raw numbers are kept as text. In
  // the row with the byte FF, the id keeps that byte while the method, a string, gets U+FFFD.
  const Case cases[] = {
      {"{\"id\":1,\"method\":\"hello\",\"params\":{\"app\":\"1.5.1\"}}\n", "1", "hello", R"({"app":"1.5.1"})", ""},
      {"{\"id\" : [ 1 , 2 ] , \"params\" : { \"a\" : \"<\" } }\r\n", "[ 1 , 2 ]", "", R"({ "a" : "<" })", ""},
      {"{\"id\":1.0,\"result\":null}", "1.0", "", "", "null"},
      {"{\"id\":\"1\",\"result\":\"\\u0067\"}\n", R"("1")", "", "", R"("\u0067")"},
      {"{\"id\":-0,\"result\":1e400}\n", "-0", "", "", "1e400"},
      // Invalid UTF-8 stays as it is in raw members; only strings are repaired.
      {"{\"id\":\"\xff\",\"method\":\"\xff\"}\n", "\"\xff\"", "\xEF\xBF\xBD", "", ""},
      // One carriage return is the line end's; a second is a blank.
      {"{\"id\":7}\r\r\n", "7", "", "", ""},
  };
  for (const Case& c : cases) {
    auto m = DecodeLine(c.line);
    ASSERT_TRUE(m) << c.line << ": " << m.error().Text();
    EXPECT_EQ(m->ID, c.id) << c.line;
    EXPECT_EQ(m->Method, c.method) << c.line;
    EXPECT_EQ(m->Params, c.params) << c.line;
    EXPECT_EQ(m->Result, c.result) << c.line;
  }
  // A line must hold exactly one value: blank lines fail instead of giving an empty message, and
  // so does more text after an inner newline.
  for (std::string_view bad : {"\n"sv, "\r\n"sv, ""sv, "{\"id\":1}\nx\n"sv, "{\"id\":1}\n{}"sv}) {
    EXPECT_FALSE(DecodeLine(bad)) << bad;
  }
}

TEST(ProtocolDecode, ErrorsOfDeepNestingWithoutRecursion) {
  // Go's limit is 10000 levels; beyond it the text names the bracket.
  auto nested = [](size_t depth) {
    // The outer object is a level of its own, so depth - 1 brackets go inside it: depth 3 gives
    // {"params":[[]]}.
    return "{\"params\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  auto m = DecodeLine(nested(kMaxJSONDepth));
  ASSERT_TRUE(m) << m.error().Text();
  // The raw member holds the opening and closing brackets of the levels below the object, two
  // characters for each.
  EXPECT_EQ(m->Params.size(), 2 * (kMaxJSONDepth - 1));
  // The brackets are balanced here, so one level too many is the sole reason to fail.
  auto deep = DecodeLine(nested(kMaxJSONDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Text(), "invalid character '[' exceeded max depth");
  // A million unclosed levels fail at the limit, without using stack for them.
  EXPECT_EQ(DecodeLine(std::string(1'000'000, '[')).error().Text(), "invalid character '[' exceeded max depth");
  // With the object these are 9001 levels, below the limit, so the missing end is reported and not
  // the depth.
  EXPECT_EQ(DecodeLine("{\"x\":" + std::string(9000, '[')).error().Text(), "unexpected end of JSON input");
}

// Fixes the member order and which members vanish when empty. The code and message of an error are
// written even when empty, while a link drops its empty name, size and headers. Optional members
// depend on being set, not on their value: an empty account gives {} and a follow of false is
// still written.
TEST(ProtocolEncode, RecordsInOrderWithTheirEmptyMembers) {
  struct Case {
    std::string got;
    std::string_view want;
  };
  // Headers come out sorted by bytes, so b and A given in that order are written as A, b. An empty
  // link list is written as [] and not as null. The row with "Spindora (Demo)" needs the raw
  // string delimiter x, because the text itself contains a parenthesis followed by a quote.
  const Case cases[] = {
      {Encode(RPCError{}), R"({"code":"","message":""})"},
      {Encode(RPCError{"not_found", "Datei <weg> & fort"}),
       R"({"code":"not_found","message":"Datei \u003cweg\u003e \u0026 fort"})"},
      {Encode(HelloParams{}), R"({"app":"","lang":"","plugin":"","protocol":0})"},
      {Encode(HelloParams{"1.5.1", "de", "spindora", ProtocolVersion}),
       R"({"app":"1.5.1","lang":"de","plugin":"spindora","protocol":1})"},
      {Encode(HelloResult{"Spindora (Demo)", "1.0.0", 1}),
       R"x({"name":"Spindora (Demo)","version":"1.0.0","protocol":1})x"},
      {Encode(ResolveParams{"http://x/f/1", std::nullopt, "en"}), R"({"url":"http://x/f/1","lang":"en"})"},
      {Encode(ResolveParams{"u", AccountParams{}, "de"}), R"({"url":"u","account":{},"lang":"de"})"},
      {Encode(ResolveParams{"u", AccountParams{"a", "p", "k"}, "de"}),
       R"({"url":"u","account":{"user":"a","pass":"p","apiKey":"k"},"lang":"de"})"},
      {Encode(ResolveResult{}), R"({"links":[]})"},
      {Encode(ResolveResult{{ResolveLink{.URL = "u"}, ResolveLink{"v", "n", 5, {{"b", "1"}, {"A", "2"}}, 4, "p"}}}),
       R"({"links":[{"url":"u"},{"url":"v","name":"n","size":5,"headers":{"A":"2","b":"1"},"maxConns":4,"package":"p"}]})"},
      {Encode(HTTPParams{}), R"({"method":"","url":""})"},
      {Encode(HTTPParams{.Method = "GET", .URL = "u", .Follow = false}),
       R"({"method":"GET","url":"u","follow":false})"},
      {Encode(HTTPParams{"POST", "u", {{"X", "y"}}, "AA==", true, true, "s"}),
       R"({"method":"POST","url":"u","headers":{"X":"y"},"body":"AA==","bodyBase64":true,"follow":true,"session":"s"})"},
      {Encode(HTTPResult{}), R"({"status":0,"url":"","headers":{},"body":""})"},
      {Encode(HTTPResult{200, "u", {{"content-type", "image/png"}}, "iVBO", true}),
       R"({"status":200,"url":"u","headers":{"content-type":"image/png"},"body":"iVBO","base64":true})"},
      {Encode(LogParams{}), R"({"message":""})"},
      {Encode(LogParams{"Zeile\n\xff\xE2\x80\xA8"}), R"({"message":"Zeile\n\ufffd\u2028"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ProtocolEncode, Lines) {
  struct Case {
    rpcMsg m;
    std::string_view want;  // the line, or the error text
  };
  // Empty text leaves a raw member out, but a single blank counts as present and fails as
  // incomplete JSON. An error member is written whenever it is set, even with empty code and
  // message.
  const Case cases[] = {
      {{}, "{}\n"},
      {{.Method = "shutdown"}, "{\"method\":\"shutdown\"}\n"},
      {{.ID = "1", .Method = "hello", .Params = R"({"app":"1.5.1"})"},
       "{\"id\":1,\"method\":\"hello\",\"params\":{\"app\":\"1.5.1\"}}\n"},
      {{.ID = R"("g1")", .Result = "null"}, "{\"id\":\"g1\",\"result\":null}\n"},
      // Raw members go out compacted and escaped, whatever text they came in.
      {{.ID = " [ 1 , \"<\" ] ", .Result = "{ \"a\" :\t\"\xE2\x80\xA9&\" }"},
       "{\"id\":[1,\"\\u003c\"],\"result\":{\"a\":\"\\u2029\\u0026\"}}\n"},
      {{.ID = "\"\xff\""}, "{\"id\":\"\xff\"}\n"},
      {{.ID = "7", .Error = RPCError{"other", "unbekannte Methode ping"}},
       "{\"id\":7,\"error\":{\"code\":\"other\",\"message\":\"unbekannte Methode ping\"}}\n"},
      {{.ID = "7", .Result = "{}", .Error = RPCError{}},
       "{\"id\":7,\"result\":{},\"error\":{\"code\":\"\",\"message\":\"\"}}\n"},
      {{.ID = "1 2"},
       "json: error calling MarshalJSON for type json.RawMessage: invalid character '2' after top-level value"},
      {{.Params = "{"}, "json: error calling MarshalJSON for type json.RawMessage: unexpected end of JSON input"},
      {{.Result = " "}, "json: error calling MarshalJSON for type json.RawMessage: unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    const auto line = EncodeLine(c.m);
    EXPECT_EQ(line ? *line : line.error().Text(), c.want);
  }
}

// The answer line of an http request is the line of its encoded result,
// whatever the id, body or escapes.
TEST(ProtocolEncode, HTTPAnswerLineIsTheLineOfItsResult) {
  // The rows cover characters that need escapes, an invalid byte, empty headers and a long base64
  // body.
  const HTTPResult results[] = {
      {200, "http://h/a?b=<c>", {{"content-type", "text/html"}}, "<p>&amp;\u2029\n\xff</p>", false},
      {302, "u", {}, "", false},
      {200, "u", {{"x", "1"}}, std::string(100000, 'A') + "==", true},
      {200, "u", {}, "a+/9=", true},
  };
  // The last id has blanks and a character to escape, so the answer must compact and escape it
  // just as EncodeLine does.
  for (const std::string id : {"1", "\"g1\"", " { \"k\" : [1, \"<\"] } "}) {
    for (const HTTPResult& r : results) {
      const auto want = EncodeLine(rpcMsg{.ID = id, .Result = Encode(r)});
      ASSERT_TRUE(want);
      // The results are used again for the next id, so the call gets a copy of its own.
      const auto got = EncodeHTTPAnswer(id, HTTPResult(r));
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *want);
    }
  }
  EXPECT_EQ(EncodeHTTPAnswer("1 2", HTTPResult{}).error().Text(),
            "json: error calling MarshalJSON for type json.RawMessage: invalid character '2' after top-level value");
}

// What one side writes, the other reads back unchanged.
TEST(ProtocolEncode, DecodingWhatWasWrittenGivesTheRecord) {
  // ASSERT_TRUE leaves just this lambda, so one record that cannot be read back does not stop the
  // checks after it.
  auto check = [](const auto& v) {
    std::remove_cvref_t<decltype(v)> back{};
    ASSERT_TRUE(Decode(Encode(v), back)) << Encode(v);
    EXPECT_EQ(back, v) << Encode(v);
  };
  check(RPCError{"need_browser", "Captcha nötig"});
  check(HelloParams{"1.5.1", "en", "p", 1});
  check(HelloResult{"n", "1.0.0", 1});
  check(ResolveParams{"u", AccountParams{"a", "p", "k"}, "de"});
  // INT64_MAX needs all its digits: read through a double it would become 9223372036854775808.
  check(ResolveResult{{ResolveLink{"v", "n\t\"x\"", INT64_MAX, {{"b", "1"}}, 4, "p"}, ResolveLink{.URL = "w"}}});
  check(HTTPParams{"POST", "u", {{"X", "<y>"}}, "a\nb", true, false, "s"});
  // The explicit length is needed because the text starts with a zero byte; the literal alone
  // would give an empty string.
  check(HTTPResult{404, "u", {{"a", "b"}}, std::string("\0\x01\x1f", 3), false});
  check(LogParams{"\xF0\x9F\x98\x80 \\ /"});

  // The raw members are already compact and contain nothing to escape. With blanks in them
  // EncodeLine would rewrite the text, and the comparison below would fail.
  const rpcMsg m{"\"g1\"", "http", R"({"method":"GET","url":"u"})", "", RPCError{"auth", "nein"}};
  const auto line = EncodeLine(m);
  ASSERT_TRUE(line);
  EXPECT_EQ(DecodeLine(*line), m);
}

TEST(ProtocolCodes, NumbersAndErrorValues) {
  struct Case {
    std::string_view code;
    RPCCode want;
  };
  // Codes match exactly, case included; the empty code and unknown ones count as kOther.
  const Case cases[] = {
      {"not_found", RPCCode::kNotFound}, {"need_browser", RPCCode::kNeedBrowser},
      {"auth", RPCCode::kAuth},          {"temporary", RPCCode::kTemporary},
      {"other", RPCCode::kOther},        {"", RPCCode::kOther},
      {"NOT_FOUND", RPCCode::kOther},    {"quota", RPCCode::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeNumber(c.code), c.want) << c.code;
    const platform::Error err = RPCError{std::string(c.code), "Nachricht"}.AsError();
    EXPECT_EQ(err.Text(), "Nachricht");
    EXPECT_EQ(CodeOf(err), c.want);
    // Wrapping puts words before the message but must keep the code within reach of CodeOf.
    EXPECT_EQ(CodeOf(platform::Error::Wrap("Auflösen: ", err)), c.want);
  }
  EXPECT_EQ(CodeOf(platform::Error("x")), std::nullopt);
  // A numeric code alone does not make a plugin error: 404 set by other means gives no RPCCode.
  EXPECT_EQ(CodeOf(platform::Error::WithCode("x", 404)), std::nullopt);
}

}  // namespace
}  // namespace plugins::process
