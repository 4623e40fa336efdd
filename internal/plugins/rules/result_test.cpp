#include "internal/plugins/rules/result.h"

#include <gtest/gtest.h>

#include "internal/plugins/rules/rules_testing.h"
#include "internal/plugins/rules/run.h"

namespace plugins::rules {
namespace {

TEST(ParseSize, Texts) {
  struct Case {
    std::string in;
    int64_t want;
  } cases[] = {
      {"1.5 GB", 1610612736},
      {"1,5 gb", 1610612736},
      {"700 KB", 716800},
      {"1 kb", 1024},
      {"12 MiB", 12582912},
      {"1,234,567", 1234567},
      {"1,234 MB", 1293942},
      {"1.234,5 MB", 1294467},
      {"5 B", 5},
      {"5Bytes", 5},
      {" 3\tbyte ", 3},
      {"2 TiB", 2199023255552},
      {"0.5", 0},
      {"1.", 1},
      {".5 KB", 512},
      {"2 PB", 0},
      {"about 3 MB", 0},
      {"", 0},
      {"MB", 0},
      {".", 0},
      {"1.2.3 MB", 0},
      {"1e5", 0},
      {"-1 MB", 0},
      {"１ MB", 0},  // digits are ASCII only
      // The last sizes an int64 holds, and the first it does not.
      {"8388607 TiB", 9223370937343148032},
      {"8388608 TiB", 0},
      {"99999999999 TB", 0},
      {std::string(400, '9'), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSize(c.in), c.want) << c.in;
}

struct Fixture {
  Fixture() {
    M = testing::Manifest(R"j([{"result":{"url":"x"}}])j");
    r.M = M.get();
  }
  platform::Result<std::vector<hosters::Link>> Build(std::string_view resultJSON) {
    res = *testing::Steps(R"j([{"result":)j" + std::string(resultJSON) + "}]").at(0).Result;
    return r.result(res);
  }
  // The error text, or "ok".
  std::string Err(std::string_view resultJSON) {
    auto links = Build(resultJSON);
    return links ? "ok" : links.error().Text();
  }
  std::shared_ptr<manifest::Manifest> M;
  manifest::Result res;
  run r;
};

TEST(Result, OneLink) {
  Fixture f;
  f.r.vars.set("finalurl", "https://host.example/dir/page");
  f.r.vars.set("id", "42");
  f.r.vars.set("sz", "1 KB");
  struct Case {
    std::string result, url, name;
  } cases[] = {
      {R"j({"url":"/get/{id}"})j", "https://host.example/get/42", "42"},
      {R"j({"url":"//cdn.example/f/a%2520b.zip"})j", "https://cdn.example/f/a%2520b.zip", "a b.zip"},
      {R"j({"url":"HTTP://Other.example/x.bin"})j", "HTTP://Other.example/x.bin", "x.bin"},
      {R"j({"url":"rel.bin","name":"a<b>:c?.bin"})j", "https://host.example/dir/rel.bin", "a_b__c_.bin"},
      {R"j({"url":"https://host.example/","name":"{none}"})j", "https://host.example/", "host.example"},
  };
  for (const auto& c : cases) {
    auto links = f.Build(c.result);
    ASSERT_TRUE(links) << c.result << ": " << links.error().Text();
    ASSERT_EQ(links->size(), 1u);
    EXPECT_EQ((*links)[0].URL, c.url) << c.result;
    EXPECT_EQ((*links)[0].Name, c.name) << c.result;
    EXPECT_EQ((*links)[0].Hoster, "Testhoster");
    EXPECT_EQ((*links)[0].Size, 0);
    EXPECT_TRUE((*links)[0].Headers.empty());
  }
  auto links = f.Build(
      R"j({"url":"/f","size":"{sz}","maxConns":3,"package":"p{id}","headers":{"Cookie":"c={id}","X-Empty":"{none}"}})j");
  ASSERT_TRUE(links);
  const hosters::Link want{.URL = "https://host.example/f",
                           .Name = "f",
                           .Size = 1024,
                           .Headers = {{"Cookie", "c=42"}, {"X-Empty", ""}},
                           .Hoster = "Testhoster",
                           .MaxConns = 3,
                           .Package = "p42"};
  EXPECT_EQ((*links)[0], want);
}

TEST(Result, InvalidLinks) {
  Fixture f;
  f.r.vars.set("bad", "ftp://host.example/x");
  struct Case {
    std::string result, error;
  } cases[] = {
      // No finalurl yet: a relative link cannot be resolved.
      {R"j({"url":"/get/{none}"})j", "Plugin lieferte keinen gültigen Link: \"/get/\""},
      {R"j({"url":"{bad}"})j", "Plugin lieferte keinen gültigen Link: \"ftp://host.example/x\""},
      {R"j({"url":"{none}"})j", "Plugin lieferte keinen gültigen Link: \"\""},
      {R"j({"url":"https://"})j", "Plugin lieferte keinen gültigen Link: \"https://\""},
      {R"j({"url":"http:///x"})j", "Plugin lieferte keinen gültigen Link: \"http:///x\""},
      // A port alone names no host.
      {R"j({"url":"http://:80/x"})j", "Plugin lieferte keinen gültigen Link: \"http://:80/x\""},
      {R"j({"url":"http://:/x"})j", "Plugin lieferte keinen gültigen Link: \"http://:/x\""},
      {R"j({"url":"https://user@:443"})j", "Plugin lieferte keinen gültigen Link: \"https://user@:443\""},
      {R"j({"url":"https:x"})j", "Plugin lieferte keinen gültigen Link: \"https:x\""},
      {R"j({"url":"http://h.example/\u0001"})j", "Plugin lieferte keinen gültigen Link: \"http://h.example/\\x01\""},
  };
  for (const auto& c : cases) EXPECT_EQ(f.Err(c.result), c.error) << c.result;
  // Relative links that resolve to no host are refused too.
  f.r.vars.set("finalurl", "file:///etc/passwd");
  EXPECT_EQ(f.Err(R"j({"url":"x"})j"), "Plugin lieferte keinen gültigen Link: \"file:///etc/x\"");
}

TEST(Result, Each) {
  Fixture f;
  f.r.vars.set("finalurl", "https://host.example/list");
  std::string page;
  for (int i = 0; i < 600; ++i) page += "<a href=\"/f/" + std::to_string(i) + "\">n" + std::to_string(i) + "</a>\n";
  f.r.vars.set("page", page);
  auto links = f.Build(R"j({"each":"href=\"(?P<path>[^\"]+)\">(?P<label>\\w+)","url":"{path}","name":"{label}.bin"})j");
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 500u);
  EXPECT_EQ((*links)[0].URL, "https://host.example/f/0");
  EXPECT_EQ((*links)[0].Name, "n0.bin");
  EXPECT_EQ((*links)[499].URL, "https://host.example/f/499");
  // The groups of the last match stay set.
  EXPECT_EQ(f.r.vars.get("path"), "/f/499");
  EXPECT_EQ(f.r.vars.get("label"), "n499");

  // The same URL three times gives one link; invalid ones are skipped quietly.
  f.r.vars.set("list", "u=/a&amp;b u=ftp://x/y u=/a&b u=/a&#38;b u=/c");
  links = f.Build(R"j({"each":"u=(?P<u>\\S+)","in":"list","url":"{u}"})j");
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ((*links)[0].URL, "https://host.example/a&b");
  EXPECT_EQ((*links)[1].URL, "https://host.example/c");

  f.r.vars.set("list", "u=ftp://a/1 u=ftp://a/2");
  EXPECT_EQ(f.Err(R"j({"each":"u=(?P<u>\\S+)","in":"list","url":"{u}"})j"), "keine Dateien gefunden");
  EXPECT_EQ(f.r.vars.get("u"), "ftp://a/2");  // set by the last match although its link was skipped
  EXPECT_EQ(f.Err(R"j({"each":"nomatch","url":"/x"})j"), "keine Dateien gefunden");
}

TEST(Result, EachGroups) {
  Fixture f;
  f.r.vars.set("finalurl", "https://host.example/");
  // A group that took no part stores "": "{b}" of the second match is empty.
  f.r.vars.set("page", "a=1 b=2 a=3");
  auto links = f.Build(R"j({"each":"a=(?P<a>\\d)|b=(?P<b>\\d)","url":"/x?a={a}&b={b}"})j");
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 3u);
  EXPECT_EQ((*links)[0].URL, "https://host.example/x?a=1&b=");
  EXPECT_EQ((*links)[1].URL, "https://host.example/x?a=&b=2");
  EXPECT_EQ((*links)[2].URL, "https://host.example/x?a=3&b=");
  // Of two groups with one name the one that took part counts, in either order.
  f.r.vars.set("page", "x:1 y:2");
  links = f.Build(R"j({"each":"x:(?P<v>\\d)|y:(?P<v>\\d)","url":"/v/{v}"})j");
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ((*links)[0].URL, "https://host.example/v/1");
  EXPECT_EQ((*links)[1].URL, "https://host.example/v/2");
  // A group named like the searched variable replaces it only after the search.
  f.r.vars.set("page", "p=/1 p=/2");
  links = f.Build(R"j({"each":"p=(?P<page>\\S+)","url":"{page}"})j");
  ASSERT_TRUE(links);
  EXPECT_EQ(links->size(), 2u);
  EXPECT_EQ(f.r.vars.get("page"), "/2");
}

}  // namespace
}  // namespace plugins::rules
