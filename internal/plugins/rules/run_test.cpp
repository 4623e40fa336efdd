/*
 * Checks template expansion, step conditions and link variables in memory, with no request sent
 * and no step list run. The tests fill a variable table, by hand or through setLinkVars, and
 * compare what tmpl, tmplAny, cond or get make of it. Literal tables cover the template cases, and
 * one test compares tmpl with a second, hand-written reading of the placeholder grammar. Expansion
 * takes its output from textLeft, which a step list would renew, so that test renews it itself.
 */
#include "internal/plugins/rules/run.h"

#include <gtest/gtest.h>

#include <functional>

namespace plugins::rules {
namespace {

run withVars(std::initializer_list<std::pair<const char*, const char*>> vars) {
  run r;
  for (const auto& [k, v] : vars) r.vars.set(k, v);
  return r;
}

TEST(Tmpl, Placeholders) {
  run r = withVars({{"id", "42"}, {"_x9", "X"}, {"sp", " a b "}, {"loop", "{id}"}, {"q", "a\"<"}});
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"/f/{id}/x", "/f/42/x"},
      {"{id}{id}", "4242"},
      {"{_x9}", "X"},
      {"[{unset}]", "[]"},
      // Not placeholders: kept literally, braces included.
      {"{ id }", "{ id }"},
      {"{9id}", "{9id}"},
      {"{a-b}", "{a-b}"},
      {"{id|HTML}", "{id|HTML}"},
      {"{}", "{}"},
      {"{id|}", "{id|}"},
      {"{id", "{id"},
      {"{{id}}", "{42}"},
      {"{a b{id}", "{a b42"},
      {"{id|x{id}|y}", "{id|x42|y}"},
      {"}{id}}{", "}42}{"},
      {"{id|trim{id}", "{id|trim42"},
      {"{id|lower|}", "{id|lower|}"},
      // One pass: an inserted value is not expanded again.
      {"{loop}", "{id}"},
      // Filters run left to right; unknown ones are skipped.
      {"{sp|trim|urlenc}", "a+b"},
      {"{sp|urlenc|trim}", "+a+b+"},
      {"{sp|nosuch|trim}", "a b"},
      {"{q|json}", "a\\\"\\u003c"},
      {"{unset|json|trim}", ""},
  };
  // A failed placeholder gives up only its opening brace. In "{id|trim{id}" the first one breaks
  // off at the second "{", so "{id|trim" stays as text and the scan still finds "{id}", giving
  // "{id|trim42". The two sp rows fix the filter order: urlenc first turns the outer blanks into
  // "+", which trim then leaves alone.
  for (const auto& c : cases) EXPECT_EQ(r.tmpl(c.in), c.want) << c.in;
}

// A placeholder read by hand, straight from its grammar: "{", a name of a
// letter or "_" and then letters, digits or "_", any number of "|filter"
// with lower-case filter names, "}". Returns the length, 0 for none.
size_t placeholderAt(std::string_view s, size_t i, std::string& name) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t j = i + 1;
  if (i >= s.size() || s[i] != '{' || j >= s.size() || !alpha(s[j])) return 0;
  while (j < s.size() && (alpha(s[j]) || digit(s[j]))) ++j;
  // The name is written even when a bad filter or a missing "}" makes the result 0 later, so it
  // may be used only with a length above 0.
  name = std::string(s.substr(i + 1, j - i - 1));
  while (j < s.size() && s[j] == '|') {
    size_t k = j + 1;
    while (k < s.size() && s[k] >= 'a' && s[k] <= 'z') ++k;
    if (k == j + 1) return 0;
    j = k;
  }
  return j < s.size() && s[j] == '}' ? j + 1 - i : 0;
}

// Every short text over the characters that make up placeholders expands as
// the hand reading above says ("|a" and the like are unknown filters).
TEST(Tmpl, AgreesWithTheGrammarOnEveryShortText) {
  // The values contain characters outside the alphabet below, so inserted text cannot pass for
  // copied text, and a1 beside a shows a name that was cut short.
  run r = withVars({{"a", "<A>"}, {"a1", "<A1>"}, {"_", "<U>"}});
  const std::string alphabet = "{}|a1_";
  std::string text;
  // Checks the current text first and then extends it by each character, so all lengths from 0 to
  // 7 are covered: 1 + 6 + ... + 6^7 = 335923 texts.
  std::function<void(size_t)> each = [&](size_t left) {
    std::string want, name;
    for (size_t i = 0; i < text.size();) {
      if (const size_t n = placeholderAt(text, i, name); n > 0) {
        want += r.vars.get(name);
        i += n;
      } else {
        want += text[i++];
      }
    }
    r.textLeft = kMaxStepText;  // as for every step
    // A failed ASSERT leaves only this call of the lambda: the text is not extended further, but
    // its siblings are still tried.
    ASSERT_EQ(r.tmpl(text), want) << text;
    if (left == 0) return;
    for (const char c : alphabet) {
      text.push_back(c);
      each(left - 1);
      text.pop_back();
    }
  };
  each(7);
}

TEST(Tmpl, Filters) {
  struct Case {
    std::string filter, in, want;
  } cases[] = {
      {"html", "&amp;lt; &#225;&#xE1;&copy x", "&lt; áá© x"},
      {"json", "say \"hi\"\\\n\t\x01<>&\u2028\xff",
       "say \\\"hi\\\"\\\\\\n\\t\\u0001\\u003c\\u003e\\u0026\\u2028\\ufffd"},
      {"json", "ends in a quote\"", "ends in a quote\\\""},
      {"json", "Grüße", "Grüße"},
      {"trim", "\u00a0 x y \n", "x y"},
      {"lower", "ÄBC Straße İ", "äbc straße i"},
      {"urlenc", "a b&c=d/é~-_.", "a+b%26c%3Dd%2F%C3%A9~-_."},
  };
  for (const auto& c : cases) {
    run r;
    r.vars.set("v", c.in);
    EXPECT_EQ(r.tmpl("{v|" + c.filter + "}"), c.want) << c.filter << ": " << c.in;
  }
  // One level of references per application.
  run r;
  r.vars.set("v", "&amp;lt;");
  EXPECT_EQ(r.tmpl("{v|html}"), "&lt;");
  EXPECT_EQ(r.tmpl("{v|html|html}"), "<");
}

TEST(TmplAny, ExpandsTextsOnly) {
  run r = withVars({{"a", "A"}});
  const auto in = nlohmann::json::parse(R"({"{a}":"{a}","n":1.5,"b":true,"z":null,
      "list":[{"k":"x{a}"},"{a}",2,[ "{a}" ]]})");
  const auto want = nlohmann::json::parse(R"({"{a}":"A","n":1.5,"b":true,"z":null,
      "list":[{"k":"xA"},"A",2,["A"]]})");
  const auto copy = in;
  EXPECT_EQ(r.tmplAny(in), want);
  EXPECT_EQ(in, copy);
  EXPECT_EQ(r.tmplAny("{a}"), "A");
}

TEST(Cond, Forms) {
  struct Case {
    std::string account, token, cond;
    bool want;
  } cases[] = {
      {"", "", "", true},
      {"", "", "!", true},
      {"1", "", "account", true},
      {"1", "", "!account", false},
      {"", "", "account", false},
      {"", "", "!account", true},
      {"true", "", "account", false},
      {"11", "", "account", false},
      {"", "x", "var:token", true},
      {"", "x", "!var:token", false},
      {"", "", "var:token", false},
      {"", "", "!var:token", true},
      {"", "", "var:", false},
      {"", "", "!var:", true},
      {"1", "", "Account", false},
      // Only one "!" is taken off; "!account" is no known form, so false, negated.
      {"1", "", "!!account", true},
      {"", "", "!!account", true},
  };
  for (const auto& c : cases) {
    run r;
    // An empty account stays unset, while token is always stored, even as "", so both ways of
    // having no value are covered. The table also expects account to hold for exactly "1", and a
    // lone "!" to be true like an empty condition.
    if (!c.account.empty()) r.vars.set("account", c.account);
    r.vars.set("token", c.token);
    EXPECT_EQ(r.cond(c.cond), c.want) << "account=" << c.account << " token=" << c.token << " if=" << c.cond;
  }
}

TEST(Vars, SetToEmptyReadsAsUnset) {
  run r;
  r.vars.set("token", "x");
  // The table has no call that removes a name; storing "" is how a value is cleared.
  r.vars.set("token", "");
  EXPECT_FALSE(r.cond("var:token"));
  EXPECT_TRUE(r.cond("!var:token"));
  EXPECT_EQ(r.vars.get("never"), "");
}

TEST(LinkVars, FromLink) {
  struct Case {
    std::string link;
    std::vector<std::pair<std::string, std::string>> want;
    std::string unset;
  } cases[] = {
      {"HTTPS://files.example:8080/a//b/?x=1#frag",
       {{"url", "HTTPS://files.example:8080/a//b/?x=1#frag"},
        {"host", "files.example:8080"},
        {"path", "/a//b/"},
        {"query", "x=1"},
        {"scheme", "https"},
        {"origin", "https://files.example:8080"},
        {"seg0", "a"},
        {"seg1", ""},
        {"seg2", "b"}},
       "seg3"},
      {"http://user:pw@h.example/f/a%20b%2Fc?q=%41",
       {{"host", "h.example"}, {"path", "/f/a b/c"}, {"query", "q=%41"}, {"seg0", "f"}, {"seg1", "a b"}, {"seg2", "c"}},
       "seg3"},
      {"https://h.example", {{"path", ""}, {"seg0", ""}, {"query", ""}}, "seg1"},
      {"https://h.example/", {{"path", "/"}, {"seg0", ""}}, "seg1"},
      {"bareword",
       {{"scheme", ""}, {"host", ""}, {"origin", "://"}, {"path", "bareword"}, {"seg0", "bareword"}},
       "seg1"},
  };
  for (const auto& c : cases) {
    // A fresh table for each link keeps segments of a longer link from showing up in a shorter
    // one. The path is decoded before it is split, so "a%20b%2Fc" gives the two segments "a b" and
    // "c", while query keeps its escapes.
    varTable v;
    ASSERT_TRUE(setLinkVars(v, c.link)) << c.link;
    for (const auto& [name, value] : c.want) EXPECT_EQ(v.get(name), value) << c.link << " " << name;
    EXPECT_EQ(v.get(c.unset), "") << c.link;
  }
  varTable v;
  EXPECT_FALSE(setLinkVars(v, "http://h.example/\x01"));
}

}  // namespace
}  // namespace plugins::rules
