// The client's own rules over an in-memory transport: redirects, the headers
// of each hop, cookies, the checks before sending and the error texts.

#include "internal/platform/net/http/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "internal/platform/net/cookiejar.h"
#include "internal/platform/net/http/http_testing.h"

namespace platform::http {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Each part between hyphens starts with a capital and goes on in lower case. A part that starts
// with a digit gets no capital: "x-1a-b" becomes "X-1a-B".
TEST(CanonicalHeaderKey, Forms) {
  const std::pair<std::string, std::string> cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x-1a-b", "X-1a-B"},
      {"www-authenticate", "Www-Authenticate"},
      {"-x", "-X"},
      // Not tokens: left as they are.
      {"bad name", "bad name"},
      {"x:y", "x:y"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
}

TEST(Headers, SetKeepsFirstPositionAndDropsOthers) {
  Headers h;
  h.Add("A", "1");
  h.Add("b", "2");
  h.Add("B", "3");
  h.Add("C", "4");
  // Names compare without regard to case, so this finds "b" in second place, writes the new
  // spelling and value there and removes the later "B". "C" keeps its order behind it.
  h.Set("B", "x");
  EXPECT_EQ(h.list, (std::vector<Header>{{"A", "1"}, {"B", "x"}, {"C", "4"}}));
  EXPECT_EQ(h.Get("b"), "x");
  // Setting a name that is absent appends it, with the spelling given.
  h.Set("d", "5");
  EXPECT_EQ(h.list.back(), (Header{"d", "5"}));
  h.Del("a");
  EXPECT_FALSE(h.Has("A"));
  // An absent name and an empty value both read as "", so Has is what tells them apart.
  EXPECT_EQ(h.Get("missing"), "");
}

// A little web: URL -> response. Unknown URLs answer 404.
struct Site {
  // Keyed by the full URL text as the transport receives it, user info included; a key written in
  // another form answers 404.
  std::map<std::string, Response> pages;
  // The handler holds a pointer to this Site and looks pages up at the time of each request, so
  // pages may be added after construction. It also means a Site must not be copied or moved while
  // in use, since the shared transport would go on reading the first one's pages, and the
  // transport must not be used once that Site is gone.
  std::shared_ptr<FakeTransport> transport =
      std::make_shared<FakeTransport>([this](const Context&, const Request& r) -> Result<Response> {
        auto it = pages.find(r.url);
        return it != pages.end() ? it->second : FakeResponse(404);
      });

  // The target goes into Location as written, so it may be relative. A second call for the same
  // URL replaces the first page.
  void Redirect(const std::string& from, int status, const std::string& to, std::vector<Header> extra = {}) {
    extra.push_back({"Location", to});
    pages[from] = FakeResponse(status, "moved", std::move(extra));
  }
  // Hands out the shared transport, so requests made with these options show up in Sent(). Other
  // options keep their defaults.
  ClientOptions Opts() const { return {.transport = transport}; }
  std::vector<Request> Sent() const { return transport->Requests(); }
};

std::vector<std::string> Methods(const std::vector<Request>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.method + " " + r.url + (r.body ? " [" + *r.body + "]" : ""));
  return out;
}

// A 301, 302 or 303 turns the request into a GET without a body, except that HEAD stays HEAD; a
// 307 or 308 repeats method and body. The last row checks that an empty body is still repeated as
// a body.
TEST(Do, RedirectStatusesAndMethods) {
  struct Case {
    int status;
    std::string method;
    std::optional<std::string> body;
    std::string second;  // the hop after the redirect, as Methods() writes it
  } cases[] = {
      {301, "POST", "a=1", "GET http://h/to"},       {302, "POST", "a=1", "GET http://h/to"},
      {303, "PUT", "a=1", "GET http://h/to"},        {302, "HEAD", std::nullopt, "HEAD http://h/to"},
      {302, "GET", std::nullopt, "GET http://h/to"}, {307, "POST", "a=1", "POST http://h/to [a=1]"},
      {308, "PUT", "a=1", "PUT http://h/to [a=1]"},  {307, "POST", "", "POST http://h/to []"},
  };
  for (const auto& c : cases) {
    Site site;
    site.Redirect("http://h/from", c.status, "/to");
    site.pages["http://h/to"] = FakeResponse(200, "done");
    Request req{.method = c.method, .url = "http://h/from", .body = c.body};
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    req.headers.Set("X-Keep", "1");
    auto r = Do(Context(), req, site.Opts());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, 200);
    // The response carries the URL of the last hop, not the one the caller asked for.
    EXPECT_EQ(r->url, "http://h/to");
    auto sent = site.Sent();
    // The checks below index the second request, so the test has to stop here if it was not sent.
    ASSERT_EQ(sent.size(), 2u) << c.status;
    EXPECT_EQ(Methods(sent)[1], c.second) << c.status << " " << c.method;
    EXPECT_EQ(sent[1].headers.Get("X-Keep"), "1");
    EXPECT_EQ(sent[1].headers.Get("Referer"), "http://h/from");
    // The body's headers go with the body.
    const bool keepsBody = c.status == 307 || c.status == 308;
    // Content-Type goes even from the plain GET answered with a 302, which had no body to lose.
    // Among the rows with status 301 to 303 the HEAD request is the one that keeps it.
    EXPECT_EQ(sent[1].headers.Has("Content-Type"), keepsBody || c.method == "HEAD") << c.status << " " << c.method;
  }
}

TEST(Do, BodyDroppedOnceStaysDropped) {
  Site site;
  site.Redirect("http://h/1", 302, "/2");
  site.Redirect("http://h/2", 307, "/3");
  site.pages["http://h/3"] = FakeResponse(200);
  Request req{.method = "POST", .url = "http://h/1", .body = "secret=1"};
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  ASSERT_TRUE(Do(Context(), req, site.Opts()));
  auto sent = site.Sent();
  ASSERT_EQ(sent.size(), 3u);
  // A 307 repeats the request it answers, which no longer had a body.
  EXPECT_EQ(Methods(sent)[2], "GET http://h/3");
  // Headers taken afresh from the caller's request at the third hop would bring Content-Type back
  // here.
  EXPECT_FALSE(sent[2].headers.Has("Content-Type"));
}

// A redirect that is not followed is an ordinary result, not an error: the caller gets the status,
// body and URL of the first response.
TEST(Do, ResponsesThatAreNotFollowed) {
  struct Case {
    std::string name;
    Response first;
    bool follow;
    int status;
  } cases[] = {
      {"300 with Location", FakeResponse(300, "", {{"Location", "/to"}}), true, 300},
      {"304", FakeResponse(304, "", {{"Location", "/to"}}), true, 304},
      {"302 without Location", FakeResponse(302, "no loc"), true, 302},
      {"follow off", FakeResponse(302, "moved", {{"Location", "/to"}}), false, 302},
  };
  for (const auto& c : cases) {
    Site site;
    site.pages["http://h/from"] = c.first;
    // The target exists, so a redirect followed by mistake would end in a 200 and a second
    // request, not in a 404.
    site.pages["http://h/to"] = FakeResponse(200);
    ClientOptions o = site.Opts();
    o.follow = c.follow;
    auto r = Do(Context(), Request{.url = "http://h/from"}, o);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->url, "http://h/from") << c.name;
    EXPECT_EQ(r->body, c.first.body) << c.name;
    EXPECT_EQ(site.Sent().size(), 1u) << c.name;
  }
}

TEST(Do, NineRedirectsFollowedTheTenthFails) {
  Site site;
  // Page i leads to page i + 1 for 0 to 9. Starting at /1 takes nine redirects to reach /10,
  // starting at /0 takes ten.
  for (int i = 0; i < 10; ++i) site.Redirect("http://h/" + std::to_string(i), 302, "/" + std::to_string(i + 1));
  site.pages["http://h/10"] = FakeResponse(200, "end");

  auto nine = Do(Context(), Request{.url = "http://h/1"}, site.Opts());
  ASSERT_TRUE(nine) << nine.error().Text();
  EXPECT_EQ(nine->url, "http://h/10");

  // The 302 answers turn this POST into a GET after the first hop, yet the error still has to
  // begin with "Post".
  auto ten = Do(Context(), Request{.method = "POST", .url = "http://h/0", .body = "x"}, site.Opts());
  ASSERT_FALSE(ten);
  // The Location as written, the operation of the first request.
  EXPECT_EQ(ten.error().Text(), "Post \"/10\": stopped after 10 redirects");
}

TEST(Do, RedirectLoopEndsAtTheLimit) {
  Site site;
  site.Redirect("http://h/loop", 302, "http://h/loop");
  auto r = Do(Context(), Request{.url = "http://h/loop"}, site.Opts());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Get \"http://h/loop\": stopped after 10 redirects");
  // The first request and nine followed redirects make ten; the answer to the tenth is the
  // redirect that fails.
  EXPECT_EQ(site.Sent().size(), 10u);
}

TEST(Do, RedirectLimitHidesAPasswordInTheLocation) {
  Site site;
  // The request reaches the transport with its user info in the URL, so the key of the page has to
  // contain it too.
  site.Redirect("http://u:secret@h/loop", 307, "http://u:secret@h/loop");
  auto r = Do(Context(), Request{.method = "POST", .url = "http://u:secret@h/loop", .body = "x"}, site.Opts());
  ASSERT_FALSE(r);
  // Apart from the password, replaced by "***", the Location appears as it was written.
  EXPECT_EQ(r.error().Text(), "Post \"http://u:***@h/loop\": stopped after 10 redirects");
}

TEST(Do, RedirectTargetsRefused) {
  struct Case {
    std::string location;
    std::string err;
  } cases[] = {
      {"ftp://h/file", "Get \"ftp://h/file\": unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"http:///nohost", "Get \"http:///nohost\": http: no Host in request URL"},
      {"http://h/%zz",
       "Get \"http://h/from\": failed to parse Location header \"http://h/%zz\": parse "
       "\"http://h/%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    Site site;
    site.Redirect("http://h/from", 302, c.location);
    auto r = Do(Context(), Request{.url = "http://h/from"}, site.Opts());
    ASSERT_FALSE(r) << c.location;
    EXPECT_EQ(r.error().Text(), c.err);
    // The single request is the one to /from: the target is refused before anything is sent to it.
    EXPECT_EQ(site.Sent().size(), 1u) << c.location;
  }
}

// Credentials go on to the same host and port and to subdomains. "xh.example" ends in the text
// "h.example" without being a subdomain, so a plain comparison of endings would hand them over.
// The change to https fails on the port, 443 instead of 80.
TEST(Do, CredentialsStayWithTheirHost) {
  struct Case {
    std::string to;
    bool kept;
  } cases[] = {
      {"http://h.example/next", true},   {"http://sub.h.example/next", true},   {"http://other.example/next", false},
      {"http://xh.example/next", false}, {"http://h.example:8080/next", false},  // another port is another host
      {"https://h.example/next", false},                                         // and so is another scheme's port
  };
  for (const auto& c : cases) {
    Site site;
    site.Redirect("http://h.example/from", 302, c.to);
    site.pages[c.to] = FakeResponse(200);
    Request req{.url = "http://h.example/from"};
    req.headers.Set("Authorization", "Bearer t");
    req.headers.Set("Cookie", "sid=1");
    req.headers.Set("Proxy-Authorization", "Basic cHg6cHc=");
    req.headers.Set("X-Other", "o");
    ASSERT_TRUE(Do(Context(), req, site.Opts()));
    auto sent = site.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].headers.Has("Authorization"), c.kept) << c.to;
    EXPECT_EQ(sent[1].headers.Has("Cookie"), c.kept) << c.to;
    EXPECT_EQ(sent[1].headers.Has("Proxy-Authorization"), c.kept) << c.to;
    // A header that carries no credentials crosses to the other host in each case.
    EXPECT_EQ(sent[1].headers.Get("X-Other"), "o") << c.to;
  }
}

// Which hops of a chain carry the caller's credentials: the chain is judged
// against the first host, and once it has left it they never come back.
TEST(Do, CredentialsAlongAChain) {
  // Moving to a parent domain counts as leaving: s.a.example to a.example gives "yn". From
  // a.example to s.a.example and back gives "yyy", as a subdomain of the first host never counted
  // as leaving it.
  struct Case {
    std::vector<std::string> chain;  // the first request, then each Location
    std::string carried;             // per request: 'y' with credentials, 'n' without
  } cases[] = {
      {{"http://a.example/0", "http://b.example/1", "http://b.example/2"}, "ynn"},
      {{"http://a.example/0", "http://b.example/1", "http://a.example/2"}, "ynn"},
      {{"http://a.example/0", "http://s.a.example/1", "http://a.example/2"}, "yyy"},
      {{"http://a.example/0", "http://s.a.example/1", "http://t.s.a.example/2"}, "yyy"},
      {{"http://a.example/0", "/1", "/2", "/3"}, "yyyy"},
      {{"http://s.a.example/0", "http://a.example/1"}, "yn"},
  };
  for (const auto& c : cases) {
    Site site;
    URL at = *ParseURL(c.chain[0]);
    for (size_t i = 1; i < c.chain.size(); ++i) {
      site.Redirect(at.String(), 302, c.chain[i]);
      at = ResolveReference(at, *ParseURL(c.chain[i]));
    }
    // The loop gives a redirect to each URL but the last, which needs a final answer here.
    site.pages[at.String()] = FakeResponse(200);
    Request req{.url = c.chain[0]};
    req.headers.Set("Authorization", "Bearer t");
    req.headers.Set("Cookie", "sid=1");
    req.headers.Set("Proxy-Authorization", "Basic cHg6cHc=");
    req.headers.Set("Proxy-Authenticate", "Basic");
    ASSERT_TRUE(Do(Context(), req, site.Opts())) << c.chain[0];
    std::string carried;
    for (const auto& r : site.Sent()) {
      // Each Has counts as 0 or 1, so the sum is 4 when the whole set was sent and 0 when none of
      // it was. A partial set gives '?', which no expected string contains, so the four headers
      // must be kept or dropped together.
      const int n = r.headers.Has("Authorization") + r.headers.Has("Cookie") + r.headers.Has("Proxy-Authorization") +
                    r.headers.Has("Proxy-Authenticate");
      carried += n == 4 ? 'y' : n == 0 ? 'n' : '?';
    }
    EXPECT_EQ(carried, c.carried) << c.chain[0] << " -> " << c.chain.back();
  }
}

TEST(Do, CredentialsDroppedOnceStayDropped) {
  Site site;
  site.Redirect("http://a.example/1", 302, "http://b.example/2");
  site.Redirect("http://b.example/2", 302, "http://a.example/3");
  site.pages["http://a.example/3"] = FakeResponse(200);
  Request req{.url = "http://a.example/1"};
  req.headers.Set("Authorization", "Bearer t");
  ASSERT_TRUE(Do(Context(), req, site.Opts()));
  auto sent = site.Sent();
  ASSERT_EQ(sent.size(), 3u);
  // The third request is back on the first host, where comparing hosts alone would allow the
  // header. The decision has to be remembered along the chain.
  EXPECT_FALSE(sent[2].headers.Has("Authorization"));
}

TEST(Do, Referer) {
  struct Case {
    std::string from, to;
    std::string referer;  // "" for none
  } cases[] = {
      {"http://h/a?q=1", "http://h/b", "http://h/a?q=1"},
      {"https://h/a", "https://h/b", "https://h/a"},
      {"http://h/a", "https://h/b", "http://h/a"},
      {"https://h/a", "http://h/b", ""},  // never from https to http
      {"http://user:pw@h/a", "http://h/b", "http://h/a"},
      {"http://h/a?q=1#frag", "http://h/b", "http://h/a?q=1"},
      {"http://user@h/a#x", "/b", "http://h/a"},
  };
  for (const auto& c : cases) {
    Site site;
    URL from = *ParseURL(c.from);
    site.Redirect(from.String(), 302, c.to);
    // In the last row the target is "/b", which matches no request URL, so the second hop answers
    // 404. That is still a response, so Do succeeds, and the test looks at nothing but the header
    // sent.
    site.pages[c.to] = FakeResponse(200);
    ASSERT_TRUE(Do(Context(), Request{.url = c.from}, site.Opts())) << c.from;
    auto sent = site.Sent();
    ASSERT_EQ(sent.size(), 2u) << c.from;
    EXPECT_EQ(sent[1].headers.Get("Referer"), c.referer) << c.from;
  }
}

// The escapes are decoded before the base64 step: %40 becomes "@" and %3A becomes ":". The colon
// inside the password is harmless there, because Basic credentials are split at the first one.
TEST(Do, UserInfoBecomesBasicAuthorization) {
  Site site;
  site.pages["http://us%40er:p%3Ass@h/"] = FakeResponse(200);
  ASSERT_TRUE(Do(Context(), Request{.url = "http://us%40er:p%3Ass@h/"}, site.Opts()));
  // base64("us@er:p:ss")
  EXPECT_EQ(site.Sent().at(0).headers.Get("Authorization"), "Basic dXNAZXI6cDpzcw==");
}

// Cookies are taken from redirect responses as well as from the final one, and the jar is asked
// again for each hop by its URL.
TEST(Do, CookiesOnEveryHop) {
  Site site;
  site.Redirect("http://h/login", 302, "/home", {{"Set-Cookie", "sid=abc; Path=/"}});
  site.Redirect("http://h/home", 303, "http://other.example/x", {{"Set-Cookie", "seen=1"}});
  site.pages["http://other.example/x"] = FakeResponse(200, "", {{"Set-Cookie", "o=2"}});
  auto jar = std::make_shared<CookieJar>();
  ClientOptions o = site.Opts();
  o.jar = jar;
  ASSERT_TRUE(Do(Context(), Request{.method = "POST", .url = "http://h/login", .body = "u=1"}, o));
  auto sent = site.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].headers.Has("Cookie"));
  // The cookie set by the answer to /login is already in the jar when the next hop is built.
  EXPECT_EQ(sent[1].headers.Get("Cookie"), "sid=abc");
  // The third request goes to another host, so neither cookie of "h" may go with it.
  EXPECT_FALSE(sent[2].headers.Has("Cookie"));
  // "seen=1" came without a Path; set from /home it gets the default path "/", so it is sent for
  // the root as well.
  EXPECT_EQ(jar->CookieHeader(*ParseURL("http://h/")), "sid=abc; seen=1");
  EXPECT_EQ(jar->CookieHeader(*ParseURL("http://other.example/")), "o=2");
}

TEST(Do, CallerCookiesJoinTheJarsAndYieldToResponses) {
  Site site;
  site.Redirect("http://h/1", 302, "/2", {{"Set-Cookie", "a=new"}});
  site.pages["http://h/2"] = FakeResponse(200);
  auto jar = std::make_shared<CookieJar>();
  ClientOptions o = site.Opts();
  o.jar = jar;
  Request req{.url = "http://h/1"};
  req.headers.Set("Cookie", "a=old; b=2");
  ASSERT_TRUE(Do(Context(), req, o));
  auto sent = site.Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The jar is still empty at this point, so the caller's header goes out unchanged.
  EXPECT_EQ(sent[0].headers.Get("Cookie"), "a=old; b=2");
  // The response replaced "a": the caller's value is not sent again.
  EXPECT_EQ(sent[1].headers.Get("Cookie"), "b=2; a=new");
}

// A bad method and a URL that does not parse fail with the bare reason. The later checks put the
// operation and the URL in front, as in "Get \"/x\": ...". Rows that set no method are reported as
// Get.
TEST(Do, RefusedBeforeSending) {
  struct Case {
    std::string name;
    Request req;
    std::string err;
  } cases[] = {
      {"method with blank", {.method = "GE T", .url = "http://h/"}, "net/http: invalid method \"GE T\""},
      {"method with colon", {.method = "GET:", .url = "http://h/"}, "net/http: invalid method \"GET:\""},
      {"URL with line break",
       {.url = "http://h/\nx"},
       "parse \"http://h/\\nx\": net/url: invalid control character in URL"},
      {"relative URL", {.url = "/x"}, "Get \"/x\": unsupported protocol scheme \"\""},
      {"ftp", {.method = "POST", .url = "ftp://h/"}, "Post \"ftp://h/\": unsupported protocol scheme \"ftp\""},
      {"no host", {.url = "http:///x"}, "Get \"http:///x\": http: no Host in request URL"},
  };
  for (auto& c : cases) {
    Site site;
    auto r = Do(Context(), c.req, site.Opts());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.err) << c.name;
    // An error alone would not show that the check came first; the empty list of requests does.
    EXPECT_TRUE(site.Sent().empty()) << c.name;
  }
}

// A jar flooded with cookies makes a head libcurl could not build: the hop
// fails with what happened, and nothing is sent.
TEST(Do, FloodedJarMakesNoOversizedRequest) {
  Site site;
  site.pages["http://h/"] = FakeResponse(200);
  auto jar = std::make_shared<CookieJar>();
  std::vector<std::string> flood;
  // Each cookie takes about 507 bytes with its name and separator, so 2000 of them come to
  // 1,014,888 bytes, above the limit of 896 KiB, which is 917,504.
  for (int i = 0; i < 2000; ++i) flood.push_back("c" + std::to_string(i) + "=" + std::string(500, 'v'));
  jar->SetCookies(*ParseURL("http://h/"), flood);
  ClientOptions o = site.Opts();
  o.jar = jar;
  auto r = Do(Context(), Request{.url = "http://h/"}, o);
  ASSERT_FALSE(r);
  // The other header lines add to the total, so its first digits are compared and not the exact
  // number.
  EXPECT_TRUE(r.error().Text().starts_with("Get \"http://h/\": request headers too large: 10")) << r.error().Text();
  EXPECT_TRUE(r.error().Text().ends_with(" bytes, at most 917504 are sent")) << r.error().Text();
  EXPECT_TRUE(site.Sent().empty());
}

TEST(Do, HeaderChecks) {
  // A line break in a value would end the header line and start another, and other control
  // characters, 0x7f included, are refused with it. A tab and bytes above 0x7f pass, and so does
  // an empty value, but not an empty name. The row with a NUL gives its length, because the string
  // would otherwise end at the NUL.
  struct Case {
    std::string name, value;
    std::string err;  // "" when sent
  } cases[] = {
      {"X-A", "a\r\nInjected: 1", "Get \"http://h/\": net/http: invalid header field value for \"X-A\""},
      {"X-A", "a\nb", "Get \"http://h/\": net/http: invalid header field value for \"X-A\""},
      {"X-A", std::string("a\0b", 3), "Get \"http://h/\": net/http: invalid header field value for \"X-A\""},
      {"X-A", "a\x7f", "Get \"http://h/\": net/http: invalid header field value for \"X-A\""},
      {"X-A", "a\x01", "Get \"http://h/\": net/http: invalid header field value for \"X-A\""},
      {"X A", "v", "Get \"http://h/\": net/http: invalid header field name \"X A\""},
      {"X:A", "v", "Get \"http://h/\": net/http: invalid header field name \"X:A\""},
      {"", "v", "Get \"http://h/\": net/http: invalid header field name \"\""},
      {"X-A", "tab\tand \xc3\xbc", ""},
      {"X-A", "", ""},
  };
  for (const auto& c : cases) {
    Site site;
    site.pages["http://h/"] = FakeResponse(200);
    Request req{.url = "http://h/"};
    req.headers.Add(c.name, c.value);
    auto r = Do(Context(), req, site.Opts());
    EXPECT_EQ(r ? "" : r.error().Text(), c.err) << c.name;
    // A refused header must keep the whole request from being sent, not just drop out of it.
    EXPECT_EQ(site.Sent().size(), c.err.empty() ? 1u : 0u) << c.name;
  }
}

// The transport reports just its reason; Do puts the operation and the URL in front. The method is
// written with one capital, so DELETE becomes "Delete", and the password is masked.
TEST(Do, ErrorsNameMethodAndURLWithoutPassword) {
  auto t = std::make_shared<FakeTransport>(
      [](const Context&, const Request&) -> Result<Response> { return Fail("connection refused"); });
  auto r = Do(Context(), Request{.method = "DELETE", .url = "http://u:secret@h/x"}, {.transport = t});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Delete \"http://u:***@h/x\": connection refused");
}

// A transport whose answer waits for the end of the context.
std::shared_ptr<FakeTransport> Hanging() {
  return std::make_shared<FakeTransport>([](const Context& ctx, const Request&) -> Result<Response> {
    // A false result means only that an hour went by, so the wait starts again. Without a cancel,
    // a deadline or a client time-out this never returns.
    while (!ctx.WaitFor(std::chrono::hours(1))) {
    }
    // Passes on the context's own error, which is what lets the tests tell a cancel from a
    // deadline.
    return std::unexpected(ctx.Err().error());
  });
}

TEST(Do, EndOfContextAndTimeout) {
  {
    auto [ctx, cancel] = WithCancel(Context());
    // Cancelled before the call, so the transport's wait ends at once and the test needs no second
    // thread.
    cancel();
    auto r = Do(ctx, Request{.url = "http://h/"}, {.transport = Hanging()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "Get \"http://h/\": context canceled");
    // The text is for people; the cause underneath is kept so that callers can test for
    // ErrCanceled without comparing strings.
    ASSERT_NE(r.error().Cause(), nullptr);
    EXPECT_TRUE(r.error().Cause()->Is(ErrCanceled));
  }
  {
    // The client's own time-out says so, as the caller's deadline does not.
    auto r =
        Do(Context(), Request{.url = "http://h/"}, {.transport = Hanging(), .timeout = std::chrono::milliseconds(20)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(),
              "Get \"http://h/\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  }
  {
    auto [ctx, cancel] = WithTimeout(Context(), std::chrono::milliseconds(20));
    // Both limits are set, and the caller's 20 ms end long before the client's hour. The error
    // must therefore lack the Client.Timeout suffix, although a client time-out was configured.
    auto r = Do(ctx, Request{.url = "http://h/"}, {.transport = Hanging(), .timeout = std::chrono::hours(1)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "Get \"http://h/\": context deadline exceeded");
    // Comes after the checks: an earlier call could end the wait as "context canceled" instead of
    // by the deadline.
    cancel();
  }
}

// A body above the cap is cut to it and the call still succeeds: of the 100 bytes offered, 10 come
// back.
TEST(Do, BodyCapPassedToTheTransport) {
  auto t = std::make_shared<FakeTransport>(
      [](const Context&, const Request&) -> Result<Response> { return FakeResponse(200, std::string(100, 'x')); });
  auto r = Do(Context(), Request{.url = "http://h/"}, {.transport = t, .maxBody = 10});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 10u);
}

}  // namespace
}  // namespace platform::http
