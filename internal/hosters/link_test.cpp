/*
 * Tests which addresses count as downloads and the exact JSON text of links and accounts. The JSON
 * is compared as whole strings, so a change in member order, escaping or omission fails here.
 */
#include "internal/hosters/link.h"

#include <gtest/gtest.h>

#include "internal/hosters/account.h"
#include "internal/platform/net/url.h"

namespace hosters {
namespace {

TEST(IsDownloadURL, NeedsAWebSchemeAndAHostName) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"http://h/x", true},         {"HTTPS://H.example", true},
      {"http://h:8080", true},      {"http://[::1]:80/x", true},
      {"http://user:pw@h/x", true}, {"http://", false},
      {"http:/nohost", false},      {"http:nohost", false},
      {"http:///x", false},         {"http://:80/x", false},
      {"http://:/x", false},        {"https://user@:443/x", false},
      {"ftp://h/x", false},         {"//h/x", false},
  };
  for (const auto& c : cases) {
    auto u = platform::ParseURL(c.url);
    // Rejected addresses must parse too, so that a false result comes from IsDownloadURL and not
    // from the parser.
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(IsDownloadURL(*u), c.ok) << c.url;
  }
}

TEST(LinkJSON, EmptyMembersLeftOut) {
  EXPECT_EQ(ToJSON(Link{}), R"({"url":"","name":"","size":0,"hoster":"","source":""})");
  EXPECT_EQ(ToJSON(Link{.URL = "https://h/f?a=1&b=<2>", .Name = "f.zip", .Size = 1234, .Hoster = "Spin"}),
            R"({"url":"https://h/f?a=1\u0026b=\u003c2\u003e","name":"f.zip","size":1234,"hoster":"Spin","source":""})");
}

// Headers sit in a sorted map, so "Cookie" is written before "Referer" although it is listed
// second. The key needs its explicit length 3, since its first byte is zero and would end a plain
// literal; the bytes 00 ff 10 split into the 6-bit values 0, 15, 60 and 16, which are "AP8Q" in
// base64.
TEST(LinkJSON, AllMembersInOrder) {
  const Link l{
      .URL = "https://h/f",
      .Name = "f",
      .Size = -1,
      .Headers = {{"Referer", "https://h/"}, {"Cookie", "a=b"}},
      .Hoster = "H",
      .Via = "v",
      .MaxConns = 2,
      .External = hosters::External{.Tool = "t", .Args = {"-x", "y"}},
      .Source = "s",
      .Package = "p",
      .OneShot = true,
      .MegaKey = std::string("\x00\xff\x10", 3),
  };
  EXPECT_EQ(ToJSON(l), R"({"url":"https://h/f","name":"f","size":-1,"headers":{"Cookie":"a=b","Referer":"https://h/"},)"
                       R"("hoster":"H","via":"v","maxConns":2,"external":{"tool":"t","args":["-x","y"]},"source":"s",)"
                       R"("package":"p","oneShot":true,"megaKey":"AP8Q"})");
  // An external record is written whole even when its members are empty.
  EXPECT_EQ(ToJSON(Link{.External = hosters::External{}}),
            R"({"url":"","name":"","size":0,"hoster":"","external":{"tool":"","args":[]},"source":""})");
}

TEST(AccountJSON, Members) {
  // Empty credentials vanish, but "enabled" stays even when false.
  EXPECT_EQ(ToJSON(Account{}), R"({"id":"","service":"","enabled":false})");
  EXPECT_EQ(
      ToJSON(Account{.ID = "1", .Service = "h.example", .User = "u", .Pass = "p\"w", .APIKey = "k", .Enabled = true}),
      R"({"id":"1","service":"h.example","user":"u","pass":"p\"w","apiKey":"k","enabled":true})");
}

}  // namespace
}  // namespace hosters
