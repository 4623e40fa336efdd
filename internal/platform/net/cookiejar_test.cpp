#include "internal/platform/net/cookiejar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/clock_fake.h"

namespace platform::http {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

system_clock::time_point date(int y, unsigned m, unsigned d, std::chrono::seconds tod = 0s) {
  return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}} + tod;
}

// The clock of the corpus and of most cases; the expiry tests move it.
std::shared_ptr<FakeClock> at2012() { return std::make_shared<FakeClock>(date(2012, 1, 1)); }

URL mustParse(const std::string& s) {
  auto u = ParseURL(s);
  EXPECT_TRUE(u.has_value()) << s;
  return u.value_or(URL{});
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void set(CookieJar& jar, const std::string& url, std::vector<std::string> values) {
  jar.SetCookies(mustParse(url), values);
}

// The parser corpus: each case's Set-Cookie lines go into a fresh jar as the
// answer to .../cookie-parser?NAME, and the Cookie header for the Location
// target (or .../cookie-parser-result?NAME) must be the expected one. The
// table below records where this jar decides as the reference HTTP client
// does rather than as the corpus' browsers do.
TEST(CookieJar, HttpStateParserCorpus) {
  const std::map<std::string, std::string> decided = {
      // Commas do not separate cookies: they stay in the value, which is then
      // quoted on the way out because it holds a comma or blank.
      {"0017", R"(z="y, a=b")"},
      {"comma0001", R"(foo="bar, baz=qux")"},
      {"chromium0015", R"(A="== BC")"},
      // Blanks between an attribute's name, "=" and value are not trimmed:
      // "Secure =x", "Path    =/qux" are unknown attributes, "Path=    /qux"
      // is not a path, and "domain=  .home.example.org" does not match the host.
      {"attribute0007", "foo=bar"},
      {"attribute0018", "foo=bar"},
      {"attribute0019", "foo=bar"},
      {"path0029", "a=b; x=y"},
      {"domain0012", ""},
      // Blanks inside the first part are not trimmed either: "a =bar" has no
      // valid name, and a value keeps its leading blanks (then is quoted).
      {"name0018", ""},
      {"chromium0014", ""},
      {"value0006", ""},
      {"value0001", R"(foo="  bar")"},
      // Names must be tokens.
      {"name0005", ""},
      {"name0012", ""},
      {"name0013", ""},
      {"name0019", ""},
      {"name0020", ""},
      {"name0021", ""},
      {"name0030", ""},
      // Values: non-ASCII bytes, a '"' inside, or an unbalanced quote drop the
      // cookie; one pair of surrounding quotes is removed.
      {"charset0001", ""},
      {"charset0002", ""},
      {"charset0003", ""},
      {"charset0004", ""},
      {"chromium0004", ""},
      {"chromium0005", ""},
      {"chromium0006", ""},
      {"chromium0007", ""},
      {"chromium0008", ""},
      {"chromium0011", ""},
      {"value0004", ""},
      {"mozilla0012", ""},
      {"value0002", "foo=bar"},
      {"value0005", "foo=bar=baz"},
      {"chromium0016", "foo=zohNumRKgI0oxyhSsV3Z7D"},
      // A quoted attribute value is unreadable, so the Domain is ignored and
      // the cookie is host-only.
      {"domain0021", "foo=bar"},
      // No public-suffix list: "domain=.org" is accepted from home.example.org.
      {"domain0017", "foo=bar"},
      // The last Domain attribute wins even when empty: a host-only cookie.
      {"optional-domain0042", "foo=bar"},
      // Not a decision: upstream's expected file repeats the test's input;
      // its JSON form of the same case expects no cookie.
      {"0028", ""},
  };

  std::filesystem::path dir = std::filesystem::path(KX_SOURCE_DIR) / "testdata/http-state/parser";
  ASSERT_TRUE(std::filesystem::exists(dir)) << dir;
  std::vector<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    const std::string file = f.path().filename().string();
    if (file.ends_with("-test") && !file.starts_with("disabled-")) names.push_back(file.substr(0, file.size() - 5));
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 218u);

  size_t used = 0;
  for (const auto& name : names) {
    std::vector<std::string> setCookies;
    std::string location;
    std::istringstream lines(readFile(dir / (name + "-test")));
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(':');
      ASSERT_NE(colon, std::string::npos) << name << ": " << line;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      if (line.starts_with("Set-Cookie:")) setCookies.push_back(value);
      if (line.starts_with("Location:")) location = value;
    }
    std::string want = readFile(dir / (name + "-expected"));
    if (want.starts_with("Cookie: ")) want = want.substr(8);
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
    if (auto it = decided.find(name); it != decided.end()) {
      EXPECT_NE(it->second, want) << name << ": the corpus agrees, drop the entry";
      want = it->second;
      ++used;
    }

    CookieJar jar(at2012());
    const URL from = mustParse("http://home.example.org:8888/cookie-parser?" + name);
    jar.SetCookies(from, setCookies);
    const URL to = location.empty() ? mustParse("http://home.example.org:8888/cookie-parser-result?" + name)
                                    : ResolveReference(from, mustParse(location));
    EXPECT_EQ(jar.CookieHeader(to), want) << name << " -> " << to.String();
  }
  EXPECT_EQ(used, decided.size());
}

TEST(ParseSetCookie, Attributes) {
  const auto c = ParseSetCookie(
      "  id=\"a b\" ; Path=/p; DOMAIN=Example.COM; Max-Age=+60; expires=Wed, 09 Jun 2021 10:18:14 GMT;"
      " Secure; HttpOnly; SameSite=Lax; x=\"q\"  ");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "id");
  EXPECT_EQ(c->value, "a b");
  EXPECT_EQ(c->path, "/p");
  EXPECT_EQ(c->domain, "Example.COM");
  EXPECT_EQ(c->maxAge, 60);
  EXPECT_EQ(c->expires, date(2021, 6, 9, 10h + 18min + 14s));
  EXPECT_TRUE(c->secure);
  EXPECT_TRUE(c->httpOnly);

  struct Case {
    std::string in;
    int64_t maxAge;
  } ages[] = {
      {"a=b; max-age=0", -1},
      {"a=b; max-age=-5", -1},
      {"a=b; max-age=00", -1},
      {"a=b; max-age=-0", -1},
      {"a=b; max-age=007", 0},  // leading zeros: ignored
      {"a=b; max-age=1.5", 0},
      {"a=b; max-age=", 0},
      {"a=b; max-age=99999999999999999999", 0},
      {"a=b; max-age=10; max-age=x", 10},  // an unreadable repeat leaves the earlier one
  };
  for (const auto& [in, want] : ages) {
    const auto got = ParseSetCookie(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(got->maxAge, want) << in;
  }

  for (const char* bad : {"", "novalue", "=v", "a b=c", "a=\"", "a=x\"y", "a=\x01", "a=\xc3\xa9", "a=b\\c"})
    EXPECT_FALSE(ParseSetCookie(bad)) << bad;
  EXPECT_EQ(ParseSetCookie("a=\"\"")->value, "");
  EXPECT_EQ(ParseSetCookie("a=")->value, "");
}

TEST(ParseCookieDate, Forms) {
  struct Case {
    std::string in;
    std::optional<system_clock::time_point> want;
  } cases[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", date(2021, 6, 9, 10h + 18min + 14s)},
      {"wed, 09-jun-2021 10:18:14 UTC", date(2021, 6, 9, 10h + 18min + 14s)},
      {"Thu, 01 Jan 1970 00:00:00 PST", date(1970, 1, 1)},  // zone names read as UTC
      {"Mon,   01   Feb   2021 1:02:03   GMT", date(2021, 2, 1, 1h + 2min + 3s)},
      {"Mon, 01 Feb 2021 01:02:03.5 GMT", date(2021, 2, 1, 1h + 2min + 3s) + 500ms},
      {"Sat, 29 Feb 2020 00:00:00 GMT", date(2020, 2, 29)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", system_clock::time_point::max()},  // clamped
      {"Mon, 01 Jan 0001 00:00:00 GMT", system_clock::time_point::min()},
      {"Sun, 29 Feb 2021 00:00:00 GMT", std::nullopt},
      {"Mon, 1 Feb 2021 01:02:03 GMT", std::nullopt},
      {"Mon, 01 Feb 21 01:02:03 GMT", std::nullopt},
      {"Mon, 01 Feb 2021 24:00:00 GMT", std::nullopt},
      {"Mon, 01 Feb 2021 01:02:03", std::nullopt},
      {"Mon, 01 Feb 2021 01:02:03 GMT x", std::nullopt},
      {"Monday, 01-Feb-21 01:02:03 GMT", std::nullopt},
      {"Mon Feb  1 01:02:03 2021", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ParseCookieDate(in), want) << in;
}

TEST(CookieJar, ExpiryFollowsTheInjectedClock) {
  const auto clock = at2012();
  CookieJar jar(clock);
  set(jar, "http://a.test/",
      {"short=1; Max-Age=60", "dated=2; Expires=Sun, 01 Jan 2012 01:00:00 GMT", "session=3",
       "past=4; Expires=Sat, 31 Dec 2011 23:59:59 GMT"});
  const URL u = mustParse("http://a.test/");
  EXPECT_EQ(jar.CookieHeader(u), "short=1; dated=2; session=3");
  clock->Advance(60s);  // Max-Age ends at exactly creation + 60 s
  EXPECT_EQ(jar.CookieHeader(u), "dated=2; session=3");
  clock->Advance(3540s);
  EXPECT_EQ(jar.CookieHeader(u), "session=3");
  // Expired cookies are dropped from the store, not only from the header.
  ASSERT_EQ(jar.Cookies().size(), 1u);
  EXPECT_FALSE(jar.Cookies()[0].persistent);

  // Max-Age <= 0 and a past Expires delete a stored cookie of the same name.
  set(jar, "http://a.test/", {"session=3; Max-Age=0"});
  EXPECT_EQ(jar.CookieHeader(u), "");
  set(jar, "http://a.test/", {"k=v", "k=w; Expires=Thu, 01 Jan 1970 00:00:00 GMT"});
  EXPECT_EQ(jar.CookieHeader(u), "");
  // Max-Age wins over Expires; a huge one never runs out.
  set(jar, "http://a.test/",
      {"m=1; Max-Age=10; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "big=1; Max-Age=9223372036854775807"});
  EXPECT_EQ(jar.CookieHeader(u), "m=1; big=1");
  clock->Advance(24h * 365 * 100);
  EXPECT_EQ(jar.CookieHeader(u), "big=1");
}

TEST(CookieJar, DomainAndHostOnly) {
  CookieJar jar(at2012());
  set(jar, "http://www.Example.com:8080/",
      {"host=1", "dom=2; Domain=.EXAMPLE.com", "self=3; domain=www.example.com", "foreign=4; Domain=other.com",
       "sub=5; Domain=a.www.example.com", "dots=6; Domain=..example.com", "trail=7; Domain=example.com."});
  struct Case {
    std::string url, want;
  } cases[] = {
      {"http://www.example.com/", "host=1; dom=2; self=3"},
      {"http://WWW.EXAMPLE.COM./", "host=1; dom=2; self=3"},  // case and the trailing dot do not matter
      {"http://a.www.example.com/", "dom=2; self=3"},         // host-only stays on its host
      {"http://example.com/", "dom=2"},
      {"http://x.example.com/", "dom=2"},
      {"http://wwwexample.com/", ""},
      {"http://other.com/", ""},
      {"ftp://www.example.com/", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(jar.CookieHeader(mustParse(url)), want) << url;

  // An IP address takes a Domain attribute only when it is the address itself,
  // and the cookie stays host-only.
  CookieJar ips(at2012());
  // A leading dot is refused there, as Go's jar refuses it (the dot marks subdomains, which an address has none of).
  set(ips, "http://127.0.0.1:9/",
      {"a=1; Domain=127.0.0.1", "b=2; Domain=.0.0.1", "c=3; Domain=0.0.1", "e=5; Domain=.127.0.0.1",
       "f=6; Domain=127.0.0.1."});
  set(ips, "http://[::1]:9/", {"d=4; domain=::1"});
  EXPECT_EQ(ips.CookieHeader(mustParse("http://127.0.0.1/")), "a=1");
  EXPECT_EQ(ips.CookieHeader(mustParse("http://[::1]:80/")), "d=4");
  ASSERT_EQ(ips.Cookies().size(), 2u);
  EXPECT_TRUE(ips.Cookies()[0].hostOnly);

  // Without a public-suffix list a cookie for a top-level domain is taken,
  // but it is kept with the setting host's site and sent only there.
  CookieJar tld(at2012());
  set(tld, "http://a.example.org/", {"t=1; Domain=org"});
  EXPECT_EQ(tld.CookieHeader(mustParse("http://b.example.org/")), "t=1");
  EXPECT_EQ(tld.CookieHeader(mustParse("http://other.org/")), "");

  // Non-ASCII host names are keyed by their ASCII form.
  CookieJar idn(at2012());
  set(idn,
      "http://b\xc3\xbc"
      "cher.example/",
      {"i=1; Domain=xn--bcher-kva.example"});
  EXPECT_EQ(idn.CookieHeader(mustParse("http://xn--bcher-kva.example/")), "i=1");
}

TEST(CookieJar, SecureAndPath) {
  CookieJar jar(at2012());
  // A secure cookie from plain http is kept but goes out only over https.
  set(jar, "http://h.test/dir/page",
      {"s=1; Secure", "d=2", "root=3; Path=/", "exact=4; Path=/dir/page", "slash=5; Path=/dir/",
       "rel=6; Path=relative"});
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://h.test/dir/x", "slash=5; s=1; d=2; rel=6; root=3"},
      {"http://h.test/dir/x", "slash=5; d=2; rel=6; root=3"},
      {"http://h.test/dir", "d=2; rel=6; root=3"},  // default path "/dir" from the request path
      {"http://h.test/dir/page/more", "exact=4; slash=5; d=2; rel=6; root=3"},
      {"http://h.test/directory", "root=3"},
      {"http://h.test", "root=3"},
      {"http://h.test/DIR/x", "root=3"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(jar.CookieHeader(mustParse(url)), want) << url;
}

TEST(CookieJar, ReplacementKeepsCreationTime) {
  const auto clock = at2012();
  CookieJar jar(clock);
  set(jar, "http://h.test/", {"a=1"});
  clock->Advance(1s);
  set(jar, "http://h.test/", {"b=2"});
  clock->Advance(1s);
  // Same name, domain and path: replaced in place, still first.
  set(jar, "http://h.test/", {"a=3; HttpOnly"});
  const URL u = mustParse("http://h.test/");
  EXPECT_EQ(jar.CookieHeader(u), "a=3; b=2");
  const auto all = jar.Cookies();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].creation, date(2012, 1, 1));
  EXPECT_TRUE(all[0].httpOnly);
  // Another path is another cookie; a domain cookie for the same host is
  // the same one (host-only or not is no part of the identity).
  set(jar, "http://h.test/", {"a=4; Path=/x", "a=5; Domain=h.test"});
  EXPECT_EQ(jar.CookieHeader(mustParse("http://h.test/x")), "a=4; a=5; b=2");
  EXPECT_EQ(jar.CookieHeader(mustParse("http://sub.h.test/x")), "a=5");
  // Cookies set in one call at one instant keep their order.
  CookieJar same(at2012());
  set(same, "http://h.test/", {"z=1", "y=2", "x=3"});
  EXPECT_EQ(same.CookieHeader(u), "z=1; y=2; x=3");
}

// Readers and writers on one jar at once; ThreadSanitizer checks the locking.
TEST(CookieJar, ConcurrentUse) {
  CookieJar jar;
  constexpr int kThreads = 8, kRounds = 200;
  std::vector<std::thread> threads;
  std::atomic<int> seen{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const URL u = mustParse("http://h" + std::to_string(t % 2) + ".test/p");
      for (int i = 0; i < kRounds; ++i) {
        jar.SetCookies(
            u, std::vector<std::string>{"t" + std::to_string(t) + "=" + std::to_string(i), "gone=1; Max-Age=0"});
        if (jar.CookieHeader(u).find("t" + std::to_string(t) + "=") != std::string::npos) seen.fetch_add(1);
        (void)jar.Cookies();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(seen.load(), kThreads * kRounds);
  EXPECT_EQ(jar.Cookies().size(), static_cast<size_t>(kThreads));
  std::string h0 = jar.CookieHeader(mustParse("http://h0.test/"));
  EXPECT_NE(h0.find("t0=199"), std::string::npos) << h0;
}

}  // namespace
}  // namespace platform::http
