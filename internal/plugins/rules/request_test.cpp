#include "internal/plugins/rules/request.h"

#include <gtest/gtest.h>

#include "internal/plugins/rules/rules_testing.h"
#include "internal/plugins/rules/run.h"

namespace plugins::rules {
namespace {

using testing::FakeTransport;
using testing::Page;

TEST(FormFields, Picking) {
  struct Case {
    std::string name, page, selector;
    std::optional<fieldSet> want;
  } cases[] = {
      {"value picks among forms",
       R"(<form action=a><input type=hidden name=x value=1><input type="hidden" name="op" value="login"></form>
          <form><input type="hidden" name="op" value="download"><input name="id" value="7"></form>
          <form><input type="hidden" name="op" value="download"><input name="id" value="8"></form>)",
       "op=download", fieldSet{{"op", "download"}, {"id", "7"}}},
      {"name alone and an empty value select alike", R"(<form><input name="op" value="a"></form>)", "op",
       fieldSet{{"op", "a"}}},
      {"", R"(<form><input name="op" value="a"></form>)", "op=", fieldSet{{"op", "a"}}},
      {"a submit button never picks", R"(<form><input type="submit" name="go" value="Go"></form>)", "go", std::nullopt},
      {"nor a typed button", R"(<form><button type='BUTTON' name='go'>x</button></form>)", "go", std::nullopt},
      {"a button without type is kept", R"(<form><button name="go" value="1">Go</button></form>)", "go",
       fieldSet{{"go", "1"}}},
      {"checkboxes and radios only when checked",
       R"(<form><input type="checkbox" name="a" value="1"><input type="checkbox" name="b" CHECKED>
          <input type="Radio" name="r" value="x"><input type="radio" name="r" value="y" checked="checked">
          <input name="k" value="k"></form>)",
       "k", fieldSet{{"b", ""}, {"r", "y"}, {"k", "k"}}},
      {"the later of two equal names wins", R"(<form><input name="t" value="1"><input name="t" value="2"></form>)", "t",
       fieldSet{{"t", "2"}}},
      {"fields after the picking one are kept", R"(<form><input name="op" value="d"><input name="z" value="9"></form>)",
       "op=d", fieldSet{{"op", "d"}, {"z", "9"}}},
      {"values decoded, compared decoded", R"(<form><input name="op" value="a&amp;b&#x21;"></form>)", "op=a&b!",
       fieldSet{{"op", "a&b!"}}},
      {"attribute names in any case, last one counts", R"(<FORM><INPUT NAME="n" Value='v1' value="v2"></FORM>)", "n",
       fieldSet{{"n", "v2"}}},
      {"unquoted values are not seen", R"(<form><input name=n value=v><input name="m"></form>)", "m",
       fieldSet{{"m", ""}}},
      {"", R"(<form><input name=n value=v></form>)", "n", std::nullopt},
      {"data-name reads as name", R"(<form><input data-name="d" value="1"></form>)", "d", fieldSet{{"d", "1"}}},
      {"select and textarea are not read",
       R"(<form><select name="s"><option value="1"></select><textarea name="t">x</textarea><input name="i"></form>)",
       "s", std::nullopt},
      {"an inner form ends the outer one",
       R"(<form><input name="a" value="1"><form><input name="b" value="2"></form><input name="c" value="3"></form>)",
       "c", std::nullopt},
      {"", R"(<form><input name="a" value="1"><form><input name="b" value="2"></form><input name="c"></form>)", "b",
       fieldSet{{"a", "1"}, {"b", "2"}}},
      {"an input needs something before >", R"(<form><input><input name="x"></form>)", "x", fieldSet{{"x", ""}}},
      {"tags and form across lines", "<form\nid=f>\n<input\nname=\"x\"\nvalue=\"1\"\n>\n</form>", "x",
       fieldSet{{"x", "1"}}},
      {"no form", "<input name=\"x\">", "x", std::nullopt},
      {"an unclosed form is no form", "<form><input name=\"x\">", "x", std::nullopt},
      {"quote kinds cannot be mixed inside", R"(<form><input name="it's" value="1"><input name='q'></form>)", "q",
       fieldSet{{"it", "1"}, {"q", ""}}},
      {"bytes beyond ASCII as they stand, a Latin-1 page's too",
       "<form><input name=\"gr\xc3\xb6\xc3\x9f"
       "e\" value=\"\xc3\xa4\"></form><form><input name=\"n\xf6\" value=\"\xe4\">"
       "<input name=\"m\" value=\"\xc3\xa4\"></form>",
       "n\xf6", fieldSet{{"n\xf6", "\xe4"}, {"m", "\xc3\xa4"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(formFields(c.page, c.selector), c.want) << c.name << ": " << c.page;
}

// A run whose requests go to a fake transport.
struct Harness {
  explicit Harness(FakeTransport::Handler h) : transport(std::make_shared<FakeTransport>(std::move(h))) {
    client.UA = "UA/1";
    r.client = &client;
    r.webClient.transport = transport;
    r.logf = [this](std::string_view line) { logs.emplace_back(line); };
  }
  platform::Status Do(std::string_view stepJSON) {
    step = testing::Steps("[" + std::string(stepJSON) + "]").at(0);
    return r.request(ctx, step);
  }
  platform::http::Request Last() const { return transport->Requests().back(); }

  std::shared_ptr<FakeTransport> transport;
  hosters::Client client;
  platform::Context ctx;
  manifest::Step step;
  std::vector<std::string> logs;
  run r;
};

using H = std::vector<platform::http::Header>;

TEST(Request, GetStoresTheResponse) {
  Harness h([](const platform::Context&, const platform::http::Request&) {
    platform::http::Headers hs;
    hs.Add("Content-Type", "text/html");
    hs.Add("content-type", "second");
    hs.Add("Location", "/next");
    return Page("hello", 404, hs);
  });
  h.r.vars.set("id", "7");
  ASSERT_TRUE(h.Do(R"({"get":"http://host.example/f/{id}","headers":{"x-token":"t{id}","x-empty":"{none}"}})"));
  EXPECT_EQ(h.Last().method, "GET");
  EXPECT_EQ(h.Last().url, "http://host.example/f/7");
  EXPECT_FALSE(h.Last().body);
  EXPECT_EQ(h.Last().headers.list, (H{{"User-Agent", "UA/1"}, {"X-Token", "t7"}}));
  EXPECT_EQ(h.r.vars.get("page"), "hello");
  EXPECT_EQ(h.r.vars.get("status"), "404");
  EXPECT_EQ(h.r.vars.get("location"), "/next");
  EXPECT_EQ(h.r.vars.get("finalurl"), "http://host.example/f/7");
  EXPECT_EQ(h.r.vars.get("contenttype"), "text/html");
  EXPECT_EQ(h.logs, std::vector<std::string>{"GET http://host.example/f/7 → 404 (5 Byte)"});
}

TEST(Request, AddressesAgainstTheLastResponse) {
  Harness h([](const platform::Context&, const platform::http::Request& req) {
    if (req.url == "https://host.example/a/b") {
      platform::http::Headers hs;
      hs.Add("Location", "https://cdn.example/dir/page?q=1");
      return Page("moved", 302, hs);
    }
    return Page("x");
  });
  // Before any request there is nothing to resolve against.
  EXPECT_EQ(platform::ErrorText(h.Do(R"({"get":"/x"})")), "ungültige Adresse \"/x\"");
  EXPECT_TRUE(h.transport->Requests().empty());
  for (const char* bad :
       {R"({"get":"ftp://host.example/x"})", R"({"get":"{nothing}"})", R"({"get":"http://h/\u0001"})"}) {
    EXPECT_TRUE(platform::ErrorText(h.Do(bad)).starts_with("ungültige Adresse \"")) << bad;
  }
  EXPECT_TRUE(h.transport->Requests().empty());

  // The first address is taken as it stands.
  ASSERT_TRUE(h.Do(R"({"get":"https://host.example/a/b"})"));
  EXPECT_EQ(h.transport->Requests()[0].url, "https://host.example/a/b");
  EXPECT_EQ(h.r.vars.get("finalurl"), "https://cdn.example/dir/page?q=1");
  EXPECT_EQ(h.logs.back(), "GET https://host.example/a/b → 200 (1 Byte)");
  struct Case {
    std::string get, want;
  } cases[] = {
      {"../up?x=1", "https://cdn.example/up?x=1"},
      {"//other.example/p", "https://other.example/p"},
      {"/dl?id=7", "https://cdn.example/dl?id=7"},
      {"HTTP://abs.example/x/../y", "http://abs.example/y"},
  };
  for (const auto& c : cases) {
    h.r.vars.set("finalurl", "https://cdn.example/dir/page?q=1");
    ASSERT_TRUE(h.Do(R"({"get":")" + c.get + R"("})")) << c.get;
    EXPECT_EQ(h.Last().url, c.want);
    EXPECT_EQ(h.Last().headers.Get("Referer"), "https://cdn.example/dir/page?q=1");
    EXPECT_EQ(h.logs.back(), "GET " + c.want + " → 200 (1 Byte)");
  }
  // A base without a scheme is no base: the text stands as it is.
  h.r.vars.set("finalurl", "/relative");
  EXPECT_EQ(platform::ErrorText(h.Do(R"({"get":"x"})")), "ungültige Adresse \"x\"");
}

TEST(Request, CredentialsInAddressesReachNeitherRefererNorLog) {
  Harness h([](const platform::Context&, const platform::http::Request&) { return Page("x"); });
  struct Case {
    std::string finalurl, get;
    std::string referer, log;
  } cases[] = {
      {"http://user:pw@host.example/ok#frag", "http://other.example/n", "http://host.example/ok",
       "GET http://other.example/n → 200 (1 Byte)"},
      {"http://user:pw@host.example/ok?q=1#frag", "/n", "http://host.example/ok?q=1",
       "GET http://user:xxxxx@host.example/n → 200 (1 Byte)"},
      {"https://token@host.example/ok#a", "http://u:s%40cret@h.example/x#y", "https://host.example/ok",
       "GET http://u:xxxxx@h.example/x#y → 200 (1 Byte)"},
  };
  for (const auto& c : cases) {
    h.r.vars.set("finalurl", c.finalurl);
    ASSERT_TRUE(h.Do(R"({"get":")" + c.get + R"("})")) << c.get;
    EXPECT_EQ(h.Last().headers.Get("Referer"), c.referer) << c.finalurl;
    EXPECT_EQ(h.logs.back(), c.log);
  }
}

TEST(Request, Bodies) {
  Harness h([](const platform::Context&, const platform::http::Request&) { return Page(""); });
  h.r.vars.set(
      "page",
      R"(<form><input type="hidden" name="op" value="dl"><input name="tok" value="a b&amp;"><input name="user" value="old"></form>)");
  h.r.vars.set("u", "jö");
  struct Case {
    std::string step, body, contentType;
  } cases[] = {
      {R"({"post":"http://h.example/","json":{"b":"{u}","a":5,"n":1e21,"f":0.1,"x":[{"z":"<"}],"k":12345678901234567890123}})",
       R"({"a":5,"b":"jö","f":0.1,"k":1.2345678901234568e+22,"n":1e+21,"x":[{"z":"\u003c"}]})", "application/json"},
      {R"({"post":"http://h.example/","json":{"a":"1"},"fields":{"f":"x"},"form":"op"})", R"({"a":"1"})",
       "application/json"},
      {R"({"post":"http://h.example/"})", "", "application/x-www-form-urlencoded"},
      {R"({"post":"http://h.example/","fields":{"z":"{u}","a":"1 2"}})", "a=1+2&z=j%C3%B6",
       "application/x-www-form-urlencoded"},
      {R"({"post":"http://h.example/","form":"op=dl","fields":{"user":"{u}"}})", "op=dl&tok=a+b%26&user=j%C3%B6",
       "application/x-www-form-urlencoded"},
  };
  for (const auto& c : cases) {
    h.r.vars.set("finalurl", "");
    ASSERT_TRUE(h.Do(c.step)) << c.step;
    EXPECT_EQ(h.Last().method, "POST");
    EXPECT_EQ(h.Last().body, c.body) << c.step;
    EXPECT_EQ(h.Last().headers.list, (H{{"User-Agent", "UA/1"}, {"Content-Type", c.contentType}})) << c.step;
    h.r.vars.set(
        "page",
        R"(<form><input type="hidden" name="op" value="dl"><input name="tok" value="a b&amp;"><input name="user" value="old"></form>)");
  }
  // A GET ignores every body field.
  ASSERT_TRUE(h.Do(R"({"get":"http://h.example/","json":{"a":1},"fields":{"b":"2"}})"));
  EXPECT_FALSE(h.Last().body);
  EXPECT_FALSE(h.Last().headers.Has("Content-Type"));

  const size_t sent = h.transport->Requests().size();
  EXPECT_EQ(platform::ErrorText(h.Do(R"({"post":"http://h.example/","form":"op=other"})")),
            "Formular mit op=other nicht gefunden");
  EXPECT_EQ(h.transport->Requests().size(), sent);
}

TEST(Request, Headers) {
  Harness h([](const platform::Context&, const platform::http::Request&) { return Page(""); });
  h.r.vars.set("finalurl", "http://h.example/prev");
  h.r.vars.set("ua", "Mine/2");
  ASSERT_TRUE(h.Do(
      R"({"post":"/p","headers":{"user-agent":"{ua}","REFERER":"http://r.example/","content-TYPE":"text/plain","x-Y-z":"1"}})"));
  EXPECT_EQ(
      h.Last().headers.list,
      (H{{"User-Agent", "Mine/2"}, {"Content-Type", "text/plain"}, {"Referer", "http://r.example/"}, {"X-Y-Z", "1"}}));
  // An entry that expands to nothing leaves the default alone.
  ASSERT_TRUE(h.Do(R"({"get":"/g","headers":{"User-Agent":"{unset}"}})"));
  EXPECT_EQ(h.Last().headers.list, (H{{"User-Agent", "UA/1"}, {"Referer", "http://h.example/p"}}));
  // Without a user agent no User-Agent line at all.
  h.client.UA.clear();
  ASSERT_TRUE(h.Do(R"({"get":"/g"})"));
  EXPECT_EQ(h.Last().headers.list, (H{{"Referer", "http://h.example/g"}}));
}

TEST(Request, FailuresKeepTheVariables) {
  int n = 0;
  Harness h(
      [&](const platform::Context&, const platform::http::Request&) { return Page("first" + std::to_string(++n)); });
  ASSERT_TRUE(h.Do(R"({"get":"http://h.example/a"})"));
  const size_t sent = h.transport->Requests().size();
  // A page value with a line break must not reach the wire as a header.
  h.r.vars.set("evil", "x\r\nSet-Cookie: a=b");
  EXPECT_FALSE(h.Do(R"({"get":"http://h.example/b","headers":{"X-A":"{evil}"}})"));
  EXPECT_EQ(h.transport->Requests().size(), sent);
  EXPECT_EQ(h.r.vars.get("page"), "first1");
  EXPECT_EQ(h.r.vars.get("finalurl"), "http://h.example/a");
  EXPECT_EQ(h.logs.size(), 1u);
}

TEST(Request, BodyCappedAt4MiB) {
  Harness h([](const platform::Context&, const platform::http::Request&) { return Page(std::string(5 << 20, 'x')); });
  ASSERT_TRUE(h.Do(R"({"get":"http://h.example/big"})"));
  EXPECT_EQ(h.r.vars.get("page").size(), 4194304u);
  EXPECT_EQ(h.logs.back(), "GET http://h.example/big → 200 (4194304 Byte)");
}

TEST(Request, TransportErrorsAsTheyAre) {
  Harness h([](const platform::Context&, const platform::http::Request&) { return Page(""); });
  auto [ctx, cancel] = platform::WithCancel({});
  cancel();
  h.ctx = ctx;
  auto st = h.Do(R"({"get":"http://h.example/"})");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("context canceled"), std::string::npos) << st.error().Text();
  EXPECT_TRUE(h.logs.empty());
}

}  // namespace
}  // namespace plugins::rules
