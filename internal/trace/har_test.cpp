/*
 * Builds hops from hand-made requests and responses, turns them into HAR entries and checks both
 * the redacted JSON and the file it ends up in. The entry tests send the result through Dump and
 * parse it back, so they compare what a reader of the log would see, not the object in memory. The
 * HARFile tests read trace.har through a second stream while the writer is still open, which works
 * only if Add leaves nothing behind in its buffer. They then use Ranges to cut single entries out
 * of the file and compare them with the parsed log.
 */
#include "internal/trace/har.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/platform/os/fs.h"
#include "internal/platform/text/text.h"

namespace trace {
namespace {

using nlohmann::json;

// "pw" stands in the user info of the URL and in the form body. The cookie values and the
// Authorization credentials have to disappear by their place in a header, since the test does not
// list them as secrets.
platform::http::Request formPost() {
  platform::http::Request req;
  req.method = "POST";
  req.url = "https://demo:pw@host.example/login?next=%2Fhome&x=a+b";
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Set("Cookie", "sid=abc123; lang=de");
  req.headers.Set("Authorization", "Basic ZGVtbzpwdw==");
  req.body = "pass=pw&user=demo";
  return req;
}

TEST(HAREntry, RequestAndResponse) {
  const Redactor r({"pw"});
  const auto req = formPost();
  platform::http::Response resp;
  resp.status = 302;
  resp.headers.Add("Location", "/home");
  resp.headers.Add("Set-Cookie", "sid=zzz999; Path=/; Domain=host.example; HttpOnly; Secure");
  resp.headers.Add("Content-Type", "text/html");
  resp.body = "<p>moved</p>";
  Hop h{.ms = 12.5, .req = &req, .resp = &resp};
  // A braced list whose elements are pairs starting with a string becomes a JSON object, so this
  // is {"list": "login", "step": 2} and not an array.
  h.custom["_step"] = {{"list", "login"}, {"step", 2}};
  const json e = json::parse(Dump(HAREntry(h, r)));

  // Two steps give this: the secret "pw" first becomes the marker, then the password part
  // ":KX-SECRET" before the "@" is dropped. The query keeps its escapes here, while queryString
  // below holds the decoded values.
  EXPECT_EQ(e["request"]["url"], "https://demo@host.example/login?next=%2Fhome&x=a+b");
  EXPECT_EQ(e["request"]["queryString"],
            json::parse(R"j([{"name":"next","value":"/home"},{"name":"x","value":"a b"}])j"));
  // Cookie values show their length only: "abc123" has 6 bytes and "de" has 2.
  EXPECT_EQ(e["request"]["cookies"],
            json::parse(R"j([{"name":"sid","value":"KX-SECRET(6)"},{"name":"lang","value":"KX-SECRET(2)"}])j"));
  EXPECT_EQ(e["request"]["postData"]["params"],
            json::parse(R"j([{"name":"pass","value":"KX-SECRET"},{"name":"user","value":"demo"}])j"));
  EXPECT_EQ(e["request"]["postData"]["text"], "pass=KX-SECRET&user=demo");
  // The size is that of the body as sent, 17 bytes for "pass=pw&user=demo", although the redacted
  // text above it has 24.
  EXPECT_EQ(e["request"]["bodySize"], 17);
  EXPECT_NE(e["request"]["headers"].dump().find(R"({"name":"Authorization","value":"Basic KX-SECRET"})"),
            std::string::npos);
  EXPECT_EQ(e["response"]["status"], 302);
  EXPECT_EQ(e["response"]["statusText"], "Found");
  EXPECT_EQ(e["response"]["redirectURL"], "/home");
  EXPECT_EQ(
      e["response"]["cookies"],
      json::parse(
          R"j([{"name":"sid","value":"KX-SECRET(6)","path":"/","domain":"host.example","httpOnly":true,"secure":true}])j"));
  EXPECT_EQ(e["response"]["content"], json::parse(R"({"size":12,"mimeType":"text/html","text":"<p>moved</p>"})"));
  EXPECT_EQ(e["timings"]["wait"], 12.5);
  EXPECT_EQ(e["timings"]["dns"], -1);
  EXPECT_EQ(e["_step"]["step"], 2);
  EXPECT_FALSE(e.contains("serverIPAddress"));  // a name, not an address: unknown
}

TEST(HAREntry, BodiesAsTextOrBase64) {
  // Text needs both a textual type, or none at all, and valid UTF-8. The last two rows each break
  // one of these: Latin-1 bytes under text/html, and plain "abc" under a binary type.
  struct Case {
    std::string name, type, body;
    bool base64;
  } cases[] = {
      {"html", "text/html; charset=utf-8", "<b>Größe</b>", false},
      {"json", "application/json", R"({"a":1})", false},
      {"no type", "", "plain", false},
      {"png", "image/png", std::string("\x89PNG\r\n\x1a\n", 8), true},
      {"text that is not UTF-8", "text/html; charset=latin1",
       "Gr\xf6\xdf"
       "e",
       true},
      {"octets that happen to be text", "application/octet-stream", "abc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::http::Request req;
    req.url = "http://127.0.0.1:8/x";
    platform::http::Response resp;
    resp.status = 200;
    resp.headers.Add("Content-Type", c.type);
    resp.body = c.body;
    const Hop h{.req = &req, .resp = &resp};
    // A Redactor without secrets leaves the bodies as they are, so they can be compared byte for
    // byte.
    const json e = json::parse(Dump(HAREntry(h, Redactor())));
    EXPECT_EQ(e["response"]["content"].contains("encoding"), c.base64);
    EXPECT_EQ(e["response"]["content"]["text"], c.base64 ? platform::Base64Encode(c.body) : c.body);
    // The size counts the raw bytes even where the text is base64, which is longer.
    EXPECT_EQ(e["response"]["content"]["size"], c.body.size());
    // The host of the URL is an address literal here, so the entry can name the server without a
    // lookup.
    EXPECT_EQ(e["serverIPAddress"], "127.0.0.1");
  }
}

TEST(HAREntry, HopWithoutResponse) {
  platform::http::Request req;
  req.url = "http://host.example/";
  // resp stays null, which marks the hop as failed; error then supplies the "_error" text.
  const Hop h{.req = &req, .error = "connection refused"};
  const json e = json::parse(Dump(HAREntry(h, Redactor())));
  EXPECT_EQ(e["response"]["status"], 0);
  EXPECT_EQ(e["response"]["_error"], "connection refused");
}

TEST(Dump, SafeInsideAScriptElement) {
  const std::string text = Dump(ojson{{"a", "</script><!-- x </b>"}});
  EXPECT_EQ(text.find("</"), std::string::npos) << text;
  EXPECT_EQ(text.find("<!"), std::string::npos) << text;
  // The escapes must be plain JSON escapes: parsing gives back the exact text, so escaping loses
  // nothing.
  EXPECT_EQ(json::parse(text)["a"], "</script><!-- x </b>");
}

TEST(HARFile, ACompleteLogAfterEveryEntry) {
  const std::string dir = platform::MakeTempDir("kx-har-test-").value();
  const std::string path = dir + "/trace.har";
  HARFile f;
  ASSERT_TRUE(f.Open(path, "1.5.1", "https://host.example/f/1").has_value());
  const auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(json::parse(read())["log"]["entries"].size(), 0u);
  platform::http::Request req;
  req.url = "http://host.example/a";
  for (size_t i = 0; i < 3; ++i) {
    // The errors are 0, 1000 and 2000 bytes long, so a wrong offset for the closing brackets would
    // leave broken JSON or stale bytes behind.
    const Hop h{.req = &req, .error = std::string(i * 1000, 'x')};  // entries of other lengths
    // Add returns an optional: a failed write gives no value, which does not equal i either.
    EXPECT_EQ(f.Add(HAREntry(h, Redactor())), i);
    const std::string text = read();
    const json log = json::parse(text)["log"];
    EXPECT_EQ(log["version"], "1.2");
    ASSERT_EQ(log["entries"].size(), i + 1);
    // Ranges are half-open, from the first byte of the entry to the one after its last, without
    // the separator.
    const auto [from, to] = f.Ranges()[i];
    EXPECT_EQ(json::parse(text.substr(from, to - from)), log["entries"][i]);
  }
  (void)platform::RemoveAll(dir);
}

// Bodies go to the file in pieces, escaped on the way: the entry must read
// back as the one built whole, whatever falls on a piece's edge.
TEST(HARFile, BodiesWrittenInPieces) {
  const std::string dir = platform::MakeTempDir("kx-har-test-").value();
  HARFile f;
  ASSERT_TRUE(f.Open(dir + "/trace.har", "1.5.1", "t").has_value());
  // 48 KiB is 49152 bytes. It is also a multiple of 3, so a full piece turns into base64 without
  // padding.
  const size_t piece = size_t{48} << 10;
  // With piece - 1 letters in front, the first byte of "ä" is at offset 49151 and its second at
  // 49152, in the next piece; "<" and "/" are split the same way. The binary body has 2 * 49152 +
  // 7 bytes, so it ends in a short piece that needs padding.
  struct Case {
    std::string name, type, body;
  } cases[] = {
      {"escapes", "text/html", "\"quoted\" back\\slash\n\ttab \x01 </script><!-- -->"},
      {"a character across the edge", "text/plain", std::string(piece - 1, 'a') + "\xc3\xa4" + std::string(10, 'b')},
      {"\"<\" at the edge", "text/html", std::string(piece - 1, 'a') + "</b>"},
      {"empty", "text/html", ""},
      {"binary", "application/octet-stream", std::string(piece * 2 + 7, '\xff')},
  };
  platform::http::Request req;
  req.url = "http://host.example/x";
  std::vector<json> want;
  for (const auto& c : cases) {
    platform::http::Response resp;
    resp.status = 200;
    resp.headers.Add("Content-Type", c.type);
    resp.body = c.body;
    const Hop h{.req = &req, .resp = &resp};
    // The entry built whole, without the separate Body, is the reference for the one written in
    // pieces.
    want.push_back(json::parse(Dump(HAREntry(h, Redactor()))));
    Body body;
    const ojson entry = HAREntry(h, Redactor(), body);
    ASSERT_TRUE(f.Add(entry, body).has_value()) << c.name;
  }
  std::ifstream in(dir + "/trace.har", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // Looks at the raw file, because parsing would hide a "</" that was left unescaped across an
  // edge.
  EXPECT_EQ(all.find("</"), std::string::npos);
  const json log = json::parse(all)["log"];
  ASSERT_EQ(log["entries"].size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(log["entries"][i], want[i]) << cases[i].name;
    const auto [from, to] = f.Ranges()[i];
    // The recorded range must cover the body written in place of the placeholder, not just the
    // length of the entry passed to Add.
    EXPECT_EQ(json::parse(all.substr(from, to - from)), want[i]) << cases[i].name;
  }
  (void)platform::RemoveAll(dir);
}

}  // namespace
}  // namespace trace
