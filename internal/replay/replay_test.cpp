/*
 * Exercises loading of HAR logs, the replaying transport and the comparison of outcomes against
 * small logs built in memory and one browser export. Most tests build JSON entries, write them as
 * trace.har into a temporary folder, load them back and send requests through a Transport or
 * through http::Do. Replay uses entries up, so the order of the requests within a test is part of
 * what it checks. The expected messages are the German source texts, which requires the language
 * to be German whenever these tests run.
 */
#include "internal/replay/replay.h"

#include <gtest/gtest.h>

#include "internal/i18n/i18n.h"
#include "internal/platform/os/fs_testing.h"
#include "internal/trace/trace.h"

namespace replay {
namespace {

using nlohmann::json;
using platform::fstest::TempFolder;
namespace http = platform::http;

// KX_SOURCE_DIR has to be defined by the build; the export is read from the source tree, not
// copied to a temporary folder.
const std::string kBrowserHAR = std::string(KX_SOURCE_DIR) + "/internal/replay/testdata/browser.har";

// Builds the smallest entry the tests need: a request, and a text/html response holding the page
// as plain text. Tests that need other headers, base64 or a redirect overwrite members of the
// returned object.
json entry(const std::string& method, const std::string& url, const std::string& reqBody, int status,
           const std::string& page) {
  json rq = {{"method", method}, {"url", url}, {"headers", json::array()}};
  // An empty reqBody leaves postData out altogether, so the entry stands for a request without a
  // body and answers one whose body is nullopt.
  if (!reqBody.empty()) rq["postData"] = {{"mimeType", "application/x-www-form-urlencoded"}, {"text", reqBody}};
  return {{"request", rq},
          {"response",
           {{"status", status},
            {"headers", json::array({{{"name", "Content-Type"}, {"value", "text/html"}}})},
            {"content", {{"size", page.size()}, {"mimeType", "text/html"}, {"text", page}}}}}};
}

// The version is fixed at 1.2; tests of other versions write their document by hand.
std::string har(const json& entries) { return json{{"log", {{"version", "1.2"}, {"entries", entries}}}}.dump(); }

// Leaving the body out gives nullopt, which is how the GET requests below are sent.
http::Request request(const std::string& method, const std::string& url, std::optional<std::string> body = {}) {
  http::Request r;
  r.method = method;
  r.url = url;
  r.body = std::move(body);
  return r;
}

// Goes through a real file and Load, so the transport tests also depend on parsing. A failed load
// is reported here and gives an empty list; the caller runs on, and its requests then fail as not
// recorded.
std::vector<Entry> entriesOf(const TempFolder& dir, const std::string& text) {
  dir.Put("trace.har", text);
  auto rec = Load(dir.path());
  EXPECT_TRUE(rec) << (rec ? "" : rec.error().Text());
  return rec ? std::move(rec->entries) : std::vector<Entry>{};
}

TEST(Load, BadInputIsRefusedWithWhatIsWrong) {
  // A valid document whose first half serves as the "cut short" case: it still starts like a HAR
  // log, so it must count as damaged and not as some other kind of file.
  const std::string good = har(json::array({entry("GET", "http://h.example/", "", 200, "x")}));
  struct Case {
    const char* name;
    std::string content;  // of trace.har; nullptr-like "" with missing=true: no file
    bool missing;
    std::string want;
  };
  // The wanted texts are fragments. Those ending in ": " check the kind of failure, the others the
  // detail behind it, where entries are counted from 1.
  const Case cases[] = {
      {"no file", "", true, "Aufzeichnung fehlt: "},
      {"not JSON", "GET / HTTP/1.1\r\n", false, "Aufzeichnung ist kein HAR-Dokument: "},
      {"JSON, not a log", R"({"entries": []})", false, "Aufzeichnung ist kein HAR-Dokument: "},
      {"an array", "[1, 2]", false, "Aufzeichnung ist kein HAR-Dokument: "},
      {"cut short", good.substr(0, good.size() / 2), false, "Aufzeichnung ist beschädigt: "},
      {"entries not a list", R"({"log": {"version": "1.2", "entries": {}}})", false, "log.entries fehlt"},
      {"entry without response", R"({"log": {"entries": [{"request": {"method": "GET", "url": "http://h/"}}]}})", false,
       "HAR-Eintrag 1: request oder response fehlt"},
      {"entry without a status",
       R"({"log": {"entries": [{"request": {"method": "GET", "url": "http://h/"}, "response": {}}]}})", false,
       "HAR-Eintrag 1: status fehlt"},
      {"bad base64", R"({"log": {"entries": [{"request": {"method": "GET", "url": "http://h/"},
          "response": {"status": 200, "content": {"text": "@@@", "encoding": "base64"}}}]}})",
       false, "HAR-Eintrag 1: content: base64"},
      {"version 2.0", R"({"log": {"version": "2.0", "entries": []}})", false,
       "Aufzeichnung hat eine unbekannte HAR-Version: "},
      {"version a number", R"({"log": {"version": 1.2, "entries": []}})", false,
       "Aufzeichnung hat eine unbekannte HAR-Version: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that the "no file" case can't find a trace.har left by
    // another one.
    const TempFolder dir("kxreplay");
    if (!c.missing) dir.Put("trace.har", c.content);
    auto rec = Load(dir.path());
    ASSERT_FALSE(rec);
    // Searched for, not compared whole, because the message also carries the path of the temporary
    // folder.
    EXPECT_NE(rec.error().Text().find(c.want), std::string::npos) << rec.error().Text();
  }
  // The table passes folders; this passes the path of a file that doesn't exist. The message must
  // then name that path itself, with no trace.har appended.
  const TempFolder dir("kxreplay");
  auto gone = Load(dir / "nothing.har");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "Aufzeichnung fehlt: " + (dir / "nothing.har"));
}

TEST(Load, EnglishThroughTheCatalogue) {
  // Full messages are translated, with path, entry number and inner error in place, so the
  // catalogue must match the fixed parts around such variable text.
  i18n::Set("en");
  EXPECT_EQ(i18n::Tr("Aufzeichnung ist beschädigt: /x/trace.har (HAR-Eintrag 2: status fehlt)"),
            "recording is damaged: /x/trace.har (HAR entry 2: status missing)");
  EXPECT_EQ(i18n::Tr("Schritt 1: Get \"https://h/p\": nicht in der Aufzeichnung: GET https://h/p"),
            "Step 1: Get \"https://h/p\": not in the recording: GET https://h/p");
  // Other tests compare German texts, so the language has to be put back. The checks above are
  // EXPECT, not ASSERT, so a failing one doesn't skip this line.
  i18n::Set("de");
}

TEST(Load, ResultBesideTheLogAndOlderVersions) {
  const TempFolder dir("kxreplay");
  // Version 1.1 is accepted, while the table above has 2.0 refused.
  dir.Put("trace.har", R"({"log": {"version": "1.1", "entries": []}})");
  auto bare = Load(dir.path());
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->result);
  // The same folder is loaded again after each change, so Load has to read the disk anew every
  // time.
  dir.Put("result.json", R"({"status": 0, "links": []})");
  auto with = Load(dir.path());
  ASSERT_TRUE(with);
  ASSERT_TRUE(with->result);
  EXPECT_EQ((*with->result)["status"], 0);
  // A damaged result.json fails the whole load although trace.har is still good. Otherwise the run
  // would go on with no outcome to compare with.
  dir.Put("result.json", R"({"status": 0, )");
  auto broken = Load(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().Text().find("result.json"), std::string::npos);
}

TEST(Load, BrowserExportReplays) {
  auto rec = Load(kBrowserHAR);
  ASSERT_TRUE(rec) << rec.error().Text();
  // An ASSERT, because the three requests below use one entry each: a page, a redirect and an
  // aborted download.
  ASSERT_EQ(rec->entries.size(), 3u);
  EXPECT_FALSE(rec->result);
  Transport t(rec->entries, trace::Redactor());
  auto page = t.RoundTrip(platform::Context{}, request("GET", "https://files.example/f/abc123"), http::kMaxBody);
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, R"(<h1 class="name">a.bin</h1><form><input name="token"></form>)");
  // The body is decoded already: its encoding and compressed length would mislead; pseudo-headers are no headers.
  EXPECT_FALSE(page->headers.Has("Content-Encoding"));
  EXPECT_FALSE(page->headers.Has("Content-Length"));
  EXPECT_FALSE(page->headers.Has(":status"));
  EXPECT_EQ(page->headers.Get("Set-Cookie"), "sid=77; Path=/");
  // RoundTrip performs a single hop, so the 302 itself comes back with its Location and isn't
  // followed.
  auto hop = t.RoundTrip(platform::Context{}, request("POST", "https://files.example/f/abc123/free", "token=t"),
                         http::kMaxBody);
  ASSERT_TRUE(hop);
  EXPECT_EQ(hop->status, 302);
  EXPECT_EQ(hop->headers.Get("Location"), "https://cdn.example/dl/abc123");
  // This entry records a failure instead of a response; the request must fail with the recorded
  // text, unchanged.
  auto aborted = t.RoundTrip(platform::Context{}, request("GET", "https://cdn.example/dl/abc123"), http::kMaxBody);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().Text(), "net::ERR_ABORTED");
}

TEST(Transport, MatchesMethodURLAndBodyInRecordedOrder) {
  const TempFolder dir("kxreplay");
  // Two GETs of the same URL stand apart with POSTs between them, so that order within equal
  // requests is checked separately from order in the log.
  const auto entries = entriesOf(dir, har(json::array({
                                          entry("GET", "http://h.example/a", "", 200, "first"),
                                          entry("POST", "http://h.example/a", "x=1", 200, "posted 1"),
                                          entry("POST", "http://h.example/a", "x=2", 200, "posted 2"),
                                          entry("GET", "http://h.example/a", "", 200, "second"),
                                          entry("GET", "http://h.example/a?q=KX-SECRET", "", 200, "secret query"),
                                      })));
  // The redactor knows the secret s3cret, while the last entry's URL holds the marker. They match
  // because s3cret in the request is read as KX-SECRET too.
  Transport t(entries, trace::Redactor({"s3cret"}));
  const platform::Context ctx;
  struct Step {
    http::Request req;
    std::string want;  // the body, or the error
  };
  // The steps share one transport and must stay in this order. Asking for x=2 first skips the x=1
  // entry without using it up, so x=1 is still answered later. The two GET entries serve "first"
  // and "second", and the third GET finds nothing left.
  const Step steps[] = {
      {request("POST", "http://h.example/a", "x=2"), "posted 2"},
      {request("GET", "http://h.example/a"), "first"},
      {request("GET", "http://h.example/a"), "second"},
      {request("GET", "http://h.example/a"), "nicht in der Aufzeichnung: GET http://h.example/a"},
      {request("PUT", "http://h.example/a", "x=1"), "nicht in der Aufzeichnung: PUT http://h.example/a"},
      {request("POST", "http://h.example/a", "x=3"), "nicht in der Aufzeichnung: POST http://h.example/a"},
      {request("POST", "http://h.example/a", "x=1"), "posted 1"},
      {request("GET", "http://h.example/b"), "nicht in der Aufzeichnung: GET http://h.example/b"},
      // Another account's secret meets the recording's marker, and stays out of the error.
      {request("GET", "http://h.example/a?q=s3cret"), "secret query"},
      {request("GET", "http://h.example/a?q=s3cret"), "nicht in der Aufzeichnung: GET http://h.example/a?q=KX-SECRET"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.req.method + " " + s.req.url + " " + s.req.body.value_or(""));
    auto r = t.RoundTrip(ctx, s.req, http::kMaxBody);
    // One column serves both outcomes: the body on success, the error's text on failure.
    EXPECT_EQ(r ? r->body : r.error().Text(), s.want);
    if (r) {
      // The response carries the URL as it was asked for. For the secret query that is the one
      // with s3cret, not the recording's marker.
      EXPECT_EQ(r->url, s.req.url);
    }
  }
}

TEST(Transport, SecretsOfBothSidesMeetAsMarkers) {
  // A recording made by hand (or a browser) holds the secret itself; one
  // from a trace holds the marker. Both answer a run with the secret.
  for (const std::string recorded : {"user=demo&pass=Pw-1", "user=demo&pass=KX-SECRET"}) {
    SCOPED_TRACE(recorded);
    const TempFolder dir("kxreplay");
    // A new transport for each form, since its single entry can answer one request.
    Transport t(entriesOf(dir, har(json::array({entry("POST", "http://h.example/login", recorded, 200, "ok")}))),
                trace::Redactor({"Pw-1"}));
    auto r = t.RoundTrip(platform::Context{}, request("POST", "http://h.example/login", "user=demo&pass=Pw-1"),
                         http::kMaxBody);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, "ok");
  }
}

TEST(Transport, BodiesCapsAndEndedContexts) {
  const TempFolder dir("kxreplay");
  json bin = entry("POST", "http://h.example/up", "", 200, "");
  // A binary request body is recorded as base64 under "_encoding", the member the trace writer
  // uses. "AAEC" decodes to the bytes 0, 1, 2, and matching must happen on those bytes.
  bin["request"]["postData"] = {{"mimeType", "application/octet-stream"}, {"text", "AAEC"}, {"_encoding", "base64"}};
  // Responses use HAR's own "encoding" member. "/wABAg==" decodes to the four bytes ff 00 01 02.
  bin["response"]["content"] = {
      {"size", 4}, {"mimeType", "application/octet-stream"}, {"text", "/wABAg=="}, {"encoding", "base64"}};
  Transport t(entriesOf(dir, har(json::array({bin, entry("GET", "http://h.example/big", "", 200, "0123456789")}))),
              trace::Redactor());
  // The explicit length 3 is needed: the body starts with a NUL, at which a plain literal would
  // end.
  auto up = t.RoundTrip(platform::Context{}, request("POST", "http://h.example/up", std::string("\0\1\2", 3)),
                        http::kMaxBody);
  ASSERT_TRUE(up) << up.error().Text();
  EXPECT_EQ(up->body, std::string("\xff\0\1\2", 4));
  auto [ctx, cancel] = platform::WithCancel(platform::Context{});
  // Cancelled before the request is made, so the context must be checked before an entry is marked
  // as used.
  cancel();
  auto ended = t.RoundTrip(ctx, request("GET", "http://h.example/big"), http::kMaxBody);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(platform::ErrCanceled));
  // The cancelled request used nothing up.
  auto capped = t.RoundTrip(platform::Context{}, request("GET", "http://h.example/big"), 4);
  ASSERT_TRUE(capped);
  // A body over maxBody is cut and still counts as a success: ten recorded bytes with a limit of 4
  // give "0123".
  EXPECT_EQ(capped->body, "0123");
}

TEST(Transport, RedirectHopsReplayAsRecorded) {
  const TempFolder dir("kxreplay");
  json moved = entry("GET", "http://h.example/go?t=1", "", 302, "");
  // Replaces the Content-Type list that entry() made; the client needs Location to find the next
  // hop.
  moved["response"]["headers"] = json::array({{{"name", "Location"}, {"value", "http://cdn.example/dl/a"}},
                                              {{"name", "Set-Cookie"}, {"value", "sid=KX-SECRET(4); Path=/"}}});
  http::ClientOptions opts;
  opts.transport = std::make_shared<Transport>(
      entriesOf(dir, har(json::array({moved, entry("GET", "http://cdn.example/dl/a", "", 200, "file")}))),
      trace::Redactor());
  // Here the HTTP client sits above the transport and follows the redirect, asking for the target
  // as a second request that uses the second entry.
  auto r = http::Do(platform::Context{}, request("GET", "http://h.example/go?t=1"), opts);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  // After a redirect the URL is that of the last hop, not the one requested.
  EXPECT_EQ(r->url, "http://cdn.example/dl/a");
  EXPECT_EQ(r->body, "file");
  // Both hops are used up: the same request again is not in the recording.
  auto again = http::Do(platform::Context{}, request("GET", "http://h.example/go?t=1"), opts);
  ASSERT_FALSE(again);
  // Searched for, because the client may put its own text around the transport's message.
  EXPECT_NE(again.error().Text().find("nicht in der Aufzeichnung: GET http://h.example/go?t=1"), std::string::npos)
      << again.error().Text();
}

TEST(Compare, NamesEveryDifference) {
  const trace::Redactor r({"Pw-1"});
  hosters::Link link;
  link.URL = "http://h.example/dl/a?k=Other-2";
  link.Name = "a.bin";
  link.Size = 10;
  link.MaxConns = 4;
  // Recorded with Other-2 as the account's secret. The URL is then changed to hold Pw-1, which r
  // knows, so both sides read as the same marker and Compare must see no difference.
  const json recordedLink = trace::LinkJSON(link, trace::Redactor({"Other-2"}));
  link.URL = "http://h.example/dl/a?k=Pw-1";  // the same link, resolved with another account
  const json okRun = {{"status", 0}, {"links", json::array({recordedLink})}, {"error", nullptr}};
  // A failed run holds an empty list of links. It must equal a run whose links pointer is null, as
  // in the second check below.
  const json failed = {
      {"status", 1}, {"links", json::array()}, {"error", {{"german", "Schritt 5: Muster nicht gefunden"}}}};

  const std::vector<hosters::Link> one{link}, two{link, link};
  EXPECT_EQ(Compare(okRun, 0, &one, nullptr, r), std::vector<std::string>{});
  const platform::Error same("Schritt 5: Muster nicht gefunden");
  EXPECT_EQ(Compare(failed, 1, nullptr, &same, r), std::vector<std::string>{});

  hosters::Link renamed = link;
  renamed.Name = "b.bin";
  renamed.MaxConns = 1;
  const std::vector<hosters::Link> changed{renamed};
  // The order of the lines is checked too: maxConns comes before name, whatever order the fields
  // were changed in.
  EXPECT_EQ(Compare(okRun, 0, &changed, nullptr, r),
            (std::vector<std::string>{"Link 1 maxConns: aufgezeichnet 4, jetzt 1",
                                      R"(Link 1 name: aufgezeichnet "a.bin", jetzt "b.bin")"}));
  // The first link is equal on both sides, so the surplus one shows up as the count line alone.
  EXPECT_EQ(Compare(okRun, 0, &two, nullptr, r), std::vector<std::string>{"Links: aufgezeichnet 1, jetzt 2"});
  const platform::Error other("Schritt 3: Muster nicht gefunden");
  // A success that turns into a failure differs in three ways: status 0 against 1, one link
  // against none, and a null error against a text.
  EXPECT_EQ(Compare(okRun, 1, nullptr, &other, r),
            (std::vector<std::string>{"Status: aufgezeichnet 0, jetzt 1", "Links: aufgezeichnet 1, jetzt 0",
                                      R"(Fehler: aufgezeichnet null, jetzt "Schritt 3: Muster nicht gefunden")"}));
  EXPECT_EQ(
      Compare(failed, 1, nullptr, &other, r),
      std::vector<std::string>{
          R"(Fehler: aufgezeichnet "Schritt 5: Muster nicht gefunden", jetzt "Schritt 3: Muster nicht gefunden")"});
}

}  // namespace
}  // namespace replay
