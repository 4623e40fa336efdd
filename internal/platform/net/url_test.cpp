/*
 * Pins the URL functions with literal cases: parsing and writing back, host and port, error texts,
 * resolving references, masking passwords, escaping and form encoding. Most tests walk a table of
 * inputs and expected results, so a new case is a new row. Where a row needs a parsed URL, one
 * helper parses it, records a failure if it cannot, and still hands back a URL, so the rows after
 * it run too. The tests share no state and need no order.
 */
#include "internal/platform/net/url.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// ADD_FAILURE marks the test as failed without leaving the function; an ASSERT macro would not
// compile here, because it returns void. After a failure the caller goes on with a default URL, so
// a second mismatch for the same input is usually just an echo of this one.
URL mustParse(std::string_view s) {
  auto u = ParseURL(s);
  if (!u) ADD_FAILURE() << s << ": " << u.error().Text();
  return u ? *u : URL{};
}

// A row checks the parsed fields and the text written back, which need not equal the input.
// rawPath and rawFragment belong in a row only when default escaping of the decoded value would
// not give the input: "/a%20b%2Fc" decodes to "/a b/c", whose default form is "/a%20b/c", so the
// written form is kept. "#b%20c" decodes to "b c" and escapes back to the same text, so no
// rawFragment is expected.
TEST(ParseURL, Components) {
  struct Case {
    std::string in;
    // The designators have to follow the order in which URL declares its fields, as C++20 demands.
    // A field that a row leaves out is expected to hold its default.
    URL want;
    std::string str;  // String() of the result
  } cases[] = {
      {"HTTP://Example.COM:8080/a/b?x=1#frag",
       {.scheme = "http", .host = "Example.COM:8080", .path = "/a/b", .rawQuery = "x=1", .fragment = "frag"},
       "http://Example.COM:8080/a/b?x=1#frag"},
      {"http://[::1]:80/x", {.scheme = "http", .host = "[::1]:80", .path = "/x"}, "http://[::1]:80/x"},
      {"http://user:p%40ss@h/",
       {.scheme = "http", .user = "user:p%40ss", .host = "h", .path = "/"},
       "http://user:p%40ss@h/"},
      // The last "@" ends the userinfo; written out again, the one in the password is escaped.
      {"http://user:p@ss@h/",
       {.scheme = "http", .user = "user:p@ss", .host = "h", .path = "/"},
       "http://user:p%40ss@h/"},
      {"http://h/a%20b%2Fc",
       {.scheme = "http", .host = "h", .path = "/a b/c", .rawPath = "/a%20b%2Fc"},
       "http://h/a%20b%2Fc"},
      {"http://h/a%2fb", {.scheme = "http", .host = "h", .path = "/a/b", .rawPath = "/a%2fb"}, "http://h/a%2fb"},
      // Blanks and non-ASCII bytes as pages hold them: accepted, the query kept as written.
      {"http://h/a b/\xc3\xbc?q=x y&r=%zz",
       {.scheme = "http", .host = "h", .path = "/a b/\xc3\xbc", .rawPath = "/a b/\xc3\xbc", .rawQuery = "q=x y&r=%zz"},
       "http://h/a%20b/%C3%BC?q=x y&r=%zz"},
      {"http://b\xc3\xbc"
       "cher.de/",
       {.scheme = "http",
        .host = "b\xc3\xbc"
                "cher.de",
        .path = "/"},
       "http://b%C3%BCcher.de/"},
      {"http://h/{a}|[b]\"",
       {.scheme = "http", .host = "h", .path = "/{a}|[b]\"", .rawPath = "/{a}|[b]\""},
       "http://h/%7Ba%7D%7C%5Bb%5D%22"},
      {"http://h", {.scheme = "http", .host = "h"}, "http://h"},
      {"http://h:/", {.scheme = "http", .host = "h:", .path = "/"}, "http://h:/"},
      {"abc", {.path = "abc"}, "abc"},
      {"./a:b", {.path = "./a:b"}, "./a:b"},
      {"//host/p", {.host = "host", .path = "/p"}, "//host/p"},
      {"///p", {.path = "///p"}, "///p"},
      {"/p?", {.path = "/p", .forceQuery = true}, "/p?"},
      {"/p??", {.path = "/p", .rawQuery = "?"}, "/p??"},
      {"?q", {.rawQuery = "q"}, "?q"},
      {"#f", {.fragment = "f"}, "#f"},
      {"http://h/#b%20c", {.scheme = "http", .host = "h", .path = "/", .fragment = "b c"}, "http://h/#b%20c"},
      {"http://h/#a#b",
       {.scheme = "http", .host = "h", .path = "/", .fragment = "a#b", .rawFragment = "a#b"},
       "http://h/#a%23b"},
      // Control characters are refused before "#" only; in a fragment they are just escaped again.
      {"http://h/f.zip#a\tb",
       {.scheme = "http", .host = "h", .path = "/f.zip", .fragment = "a\tb", .rawFragment = "a\tb"},
       "http://h/f.zip#a%09b"},
      // IPv6 zones: "%25" starts the zone, which may escape what a host may not.
      {"http://[fe80::1%25en0]:8080/",
       {.scheme = "http", .host = "[fe80::1%en0]:8080", .path = "/"},
       "http://[fe80::1%25en0]:8080/"},
      {"http://[fe80::1%25Ethernet%202]/",
       {.scheme = "http", .host = "[fe80::1%Ethernet 2]", .path = "/"},
       "http://[fe80::1%25Ethernet%202]/"},
      {"mailto:x@y.z?s", {.scheme = "mailto", .opaque = "x@y.z", .rawQuery = "s"}, "mailto:x@y.z?s"},
      {"file:/etc/x", {.scheme = "file", .path = "/etc/x", .omitHost = true}, "file:/etc/x"},
      {"*", {.path = "*"}, "*"},
      // Former bugs: an empty userinfo was lost, and "ftp:" reads back as another URL.
      {"ftp://@", {.scheme = "ftp", .emptyUser = true}, "ftp://@"},
      {"//@/x", {.emptyUser = true, .path = "/x"}, "//@/x"},
      {"http://@h/", {.scheme = "http", .emptyUser = true, .host = "h", .path = "/"}, "http://@h/"},
      {"http://:@h/", {.scheme = "http", .user = ":", .host = "h", .path = "/"}, "http://:@h/"},
  };
  for (const auto& c : cases) {
    const URL u = mustParse(c.in);
    // Equality covers every field of URL, so this catches what the text alone hides, such as a
    // rawPath set without need.
    EXPECT_EQ(u, c.want) << c.in << " parsed as " << u.String();
    EXPECT_EQ(u.String(), c.str) << c.in;
  }
}

// Both values are cut out of the one host field. The colons inside brackets do not start a port:
// "[fe80::1]:443" splits into "fe80::1" and "443". "h:" and "h" both give an empty port, so only
// host tells them apart. A zone shows up decoded, "%25en0" as "%en0".
TEST(ParseURL, HostnameAndPort) {
  struct Case {
    std::string in, hostname, port;
  } cases[] = {
      {"http://Example.COM:8080/", "Example.COM", "8080"},
      {"http://h/", "h", ""},
      {"http://h:/", "h", ""},
      {"http://[fe80::1]:443/", "fe80::1", "443"},
      {"http://[::1]/", "::1", ""},
      {"http://[fe80::1%25en0]:8080/", "fe80::1%en0", "8080"},
      {"http://u:p@h:1/", "h", "1"},
  };
  for (const auto& c : cases) {
    const URL u = mustParse(c.in);
    EXPECT_EQ(u.Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u.Port(), c.port) << c.in;
  }
}

TEST(ParseURL, Errors) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {"http://h/\x01", R"(parse "http://h/\x01": net/url: invalid control character in URL)"},
      {"http://h/a\x7f", R"(parse "http://h/a\x7f": net/url: invalid control character in URL)"},
      {"http://h/\n", R"(parse "http://h/\n": net/url: invalid control character in URL)"},
      {"http://h/\t#a", R"(parse "http://h/\t": net/url: invalid control character in URL)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/100%", R"(parse "http://h/100%": invalid URL escape "%")"},
      {"http://h/%4", R"(parse "http://h/%4": invalid URL escape "%4")"},
      {"http://h:8x/", R"(parse "http://h:8x/": invalid port ":8x" after host)"},
      {"http://h:-1", R"(parse "http://h:-1": invalid port ":-1" after host)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://%41/", R"(parse "http://%41/": invalid URL escape "%41")"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[zz]/", R"(parse "http://[zz]/": invalid IP literal "[zz]" in host)"},
      {"http://[zz%25en0]/", R"(parse "http://[zz%25en0]/": invalid IP literal "[zz%25en0]" in host)"},
      {"http://[fe80::1%25en%0a]/", R"(parse "http://[fe80::1%25en%0a]/": invalid URL escape "%0a")"},
      {"http://[fe80::1%25e n]/", R"(parse "http://[fe80::1%25e n]/": invalid character " " in host name)"},
      {"http://us er@h/", R"(parse "http://us er@h/": net/url: invalid userinfo)"},
      {"http://u%zz@h/", R"(parse "http://u%zz@h/": invalid URL escape "%zz")"},
      {"http://h/#%zz", R"(parse "http://h/#%zz": invalid URL escape "%zz")"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    // This has to be an ASSERT, since the next line reads an error that exists only when parsing
    // failed. The message is evaluated only if the assertion fails, and then u does hold a URL to
    // print.
    ASSERT_FALSE(u) << c.in << " parsed as " << u->String();
    EXPECT_EQ(u.error().Text(), c.err);
  }
}

// RFC 3986 section 5.4, normal and abnormal examples, plus the forms that
// request and result steps meet.
TEST(ResolveReference, RFC3986Examples) {
  // The last segment "d;p" and the query "q" make the merge rules visible. "g" replaces the
  // segment and drops the query, "?y" keeps the segment and replaces the query, and "" or "#s"
  // keeps both. Surplus ".." stops at the root: "../../../g" merges to "/b/c/../../../g" and ends
  // as "/g".
  const URL base = mustParse("http://a/b/c/d;p?q");
  struct Case {
    std::string ref, want;
  } cases[] = {
      // 5.4.1
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
      // Beyond the RFC's list.
      {"https://x/a/../b/./c", "https://x/b/c"},
      {"a b?q=1 2", "http://a/b/c/a%20b?q=1 2"},
      {"%2Fx", "http://a/b/c/%2Fx"},
  };
  for (const auto& c : cases) {
    // Comparing the written text also checks that the escaped path survives the merge: "%2Fx" has
    // to come out as "/b/c/%2Fx", not as "/b/c//x".
    EXPECT_EQ(ResolveReference(base, mustParse(c.ref)).String(), c.want) << c.ref;
  }
}

TEST(ResolveReference, BaseShapes) {
  struct Case {
    std::string base, ref, want;
  } cases[] = {
      {"http://h", "dl?id=7", "http://h/dl?id=7"},
      {"https://h/dir/page?x=1", "/dl?id=7", "https://h/dl?id=7"},
      {"https://h/dir/page", "//cdn.example/f", "https://cdn.example/f"},
      {"http://u:p@h:81/a/b", "c", "http://u:p@h:81/a/c"},
      {"http://h/a/b#frag", "", "http://h/a/b#frag"},
      {"http://h/a/b?q", "#s", "http://h/a/b?q#s"},
      {"mailto:x@y", "#s", "mailto:x@y#s"},
      // Former bugs: an empty userinfo is kept as an authority of its own.
      {"http://a/b", "//@/x", "http://@/x"},
      {"http://@a/b", "c", "http://@a/c"},
      {"http://@a/b", "//h/c", "http://h/c"},
      {"http://@a/b", "mailto:x", "mailto:x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveReference(mustParse(c.base), mustParse(c.ref)).String(), c.want) << c.base << " + " << c.ref;
  }
}

TEST(RedactPassword, OnlyThePasswordChanges) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://u:pw@h/a?b=c#d", "http://u:xxxxx@h/a?b=c#d"},
      {"HTTP://us%40er:p%3As@h:8/x y", "HTTP://us%40er:xxxxx@h:8/x y"},  // the rest as written
      {"http://u:p@ss@h/", "http://u:xxxxx@h/"},                         // the last "@" ends the user info
      {"http://u:@h/", "http://u:xxxxx@h/"},                             // an empty password is one too
      {"http://u@h/", "http://u@h/"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"/relative", "/relative"},
      {"http://u:pw@h/%zz", "http://u:xxxxx@h/%zz"},  // does not parse, still hidden
      {"//u:pw@h/", "//u:xxxxx@h/"},
      {"/a//u:pw@h", "/a//u:pw@h"},
      {"/a?x://u:pw@h", "/a?x://u:pw@h"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RedactPassword(in), want) << in;
  // The rows above rely on the default mask; here the caller's own goes in literally, without
  // escaping.
  EXPECT_EQ(RedactPassword("http://u:pw@h/", "***"), "http://u:***@h/");
}

// Decoding is one pass: "a%2520b.zip" gives "a%20b.zip". A second pass would turn that into "a
// b.zip" and so change a name that really contains "%20".
TEST(PathUnescape, Cases) {
  struct Case {
    std::string in, want, err;
  } cases[] = {
      {"a%2520b.zip", "a%20b.zip", ""},
      {"a%20b.zip", "a b.zip", ""},
      {"a+b", "a+b", ""},
      {"%e2%82%AC", "\xe2\x82\xac", ""},
      {"", "", ""},
      {"100%", "", R"(invalid URL escape "%")"},
      {"100%25.zip", "100%.zip", ""},
      {"%zz", "", R"(invalid URL escape "%zz")"},
      {"x%4", "", R"(invalid URL escape "%4")"},
  };
  for (const auto& c : cases) {
    auto got = PathUnescape(c.in);
    // err selects the branch: without one the row must decode to want, with one want is ignored.
    // Each branch asserts first, because the value and the error exist only in their own case.
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Text(), c.err) << c.in;
    }
  }
}

// The two escapers differ on purpose: in a query "+" stands for a blank, so a real plus must
// become "%2B", while a path segment keeps "+" and writes a blank as "%20". Both escape "/". Bytes
// are escaped one by one, so the two-byte "\xc3\xa9" gives "%C3%A9".
TEST(Escape, QueryAndPath) {
  EXPECT_EQ(QueryEscape("a b&c=d/\xc3\xa9~-_.*+%"), "a+b%26c%3Dd%2F%C3%A9~-_.%2A%2B%25");
  EXPECT_EQ(QueryEscape(""), "");
  EXPECT_EQ(PathEscape("a b/c?d;e,f"), "a%20b%2Fc%3Fd%3Be%2Cf");
  EXPECT_EQ(PathEscape("a:b@c&d=e+f$"), "a:b@c&d=e+f$");
}

TEST(EncodeForm, OrderAndEscaping) {
  EXPECT_EQ(EncodeForm({{"b", "1 2"}, {"a", "x&y"}, {"b", ""}}), "b=1+2&a=x%26y&b=");
  EXPECT_EQ(EncodeForm({}), "");
  // Naming the map type selects the overload. "B" comes before "a" because names are ordered by
  // byte value, 0x42 before 0x61.
  EXPECT_EQ(EncodeFormSorted(std::map<std::string, std::string>{{"b", "1 2"}, {"a", "x&y"}, {"B", "\xc3\xa4"}}),
            "B=%C3%A4&a=x%26y&b=1+2");
  // A name with an empty list, like "e", adds nothing, whereas one holding an empty string still
  // gives "a+b=".
  EXPECT_EQ(EncodeFormSorted(Values{{"z", {"2", "1"}}, {"a b", {""}}, {"e", {}}}), "a+b=&z=2&z=1");
}

}  // namespace
}  // namespace platform
