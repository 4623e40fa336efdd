/*
 * Runs short lists of rule steps and checks what comes back, which variables they leave, what is
 * logged and how long they ask to wait. Tests build a Fixture, preset variables such as page and
 * pass a JSON list to Run, which folds an error, a link count or an empty outcome into one string
 * that tables can compare. Variables and the step count live in the Fixture's run, so two lists
 * run on one Fixture see each other's effects, and table cases build a new one each. The JSON
 * path, number and sleep helpers are also called directly, where their edge cases are easier to
 * reach.
 */
#include "internal/plugins/rules/steps.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/hosters/errors.h"
#include "internal/plugins/rules/rules_testing.h"
#include "internal/plugins/rules/run.h"

namespace plugins::rules {
namespace {

using std::chrono::nanoseconds;

// A run with recorded log lines and waits, no network.
struct Fixture {
  // The hooks capture this, so a Fixture has to stay where it was built: a copy or a move would
  // leave them writing into the old object.
  Fixture() {
    M = testing::Manifest(R"j([{"result":{"url":"x"}}])j");
    r.M = M.get();
    r.logf = [this](std::string_view line) { logs.emplace_back(line); };
    // Records the wait that was asked for but sleeps for zero, which sleepCtx grants at once even
    // when the context has ended. Tests of an ending wait therefore put in a hook of their own.
    r.sleepf = [this](const platform::Context& c, nanoseconds d) {
      waits.push_back(d);
      return sleepCtx(c, nanoseconds::zero());
    };
  }
  // The error text, "links:N" or "none".
  std::string Run(std::string_view list) {
    // The parsed list is held in a member, so it stays alive after the call, until the next Run
    // replaces it.
    steps = testing::Steps(list);
    auto out = r.steps(ctx, steps);
    // Three outcomes are told apart: an error, a list that ran to its end without a result, and a
    // result with its links. err and links are written only in their own case, so after a later
    // Run of another kind they still hold the older value.
    if (!out) {
      err = out.error();
      return out.error().Text();
    }
    if (!*out) return "none";
    links = **out;
    return "links:" + std::to_string(links.size());
  }
  std::shared_ptr<manifest::Manifest> M;
  platform::Context ctx;
  std::vector<manifest::Step> steps;
  std::vector<std::string> logs;
  std::vector<nanoseconds> waits;
  std::optional<platform::Error> err;
  std::vector<hosters::Link> links;
  // Declared last and so destroyed first, while the manifest that r.M points to and the vectors
  // its hooks fill still exist.
  run r;
};

// Joins n copies of a step into a JSON array: "{}" with 2 gives "[{},{}]", and 0 gives "[]".
std::string repeat(std::string_view step, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + std::string(step);
  return out + "]";
}

TEST(Steps, StepLimit) {
  {
    // Skipped steps count too: x is never set, so none of the 60 does anything, yet one more in a
    // second list is over the limit.
    Fixture f;
    EXPECT_EQ(f.Run(repeat(R"j({"if":"var:x","set":{"a":"1"}})j", 60)), "none");
    EXPECT_EQ(f.Run(repeat(R"j({"if":"var:x","set":{"a":"1"}})j", 1)), "zu viele Schritte");
  }
  {
    Fixture f;
    EXPECT_EQ(f.Run(repeat(R"j({"if":"var:x","set":{"a":"1"}})j", 61)), "zu viele Schritte");
  }
  {
    // Login and resolve lists share the 60.
    Fixture f;
    EXPECT_EQ(f.Run(repeat(R"j({"set":{"a":"1"}})j", 40)), "none");
    // 40 steps are used up, so 20 of these 21 run and each appends one x to n. The last one raises
    // the count to 61 and is refused before its set takes effect, which is why n holds 20 and not
    // 21.
    EXPECT_EQ(f.Run(repeat(R"j({"set":{"n":"{n}x"}})j", 21)), "zu viele Schritte");
    EXPECT_EQ(f.r.vars.get("n"), std::string(20, 'x'));
    EXPECT_EQ(f.r.stepCount, 61);
  }
}

// A variable is checked for searching once per value: a new value, set by
// a step or a request, is checked anew (a bad byte matches as U+FFFD).
TEST(Steps, SearchesSeeTheLatestValue) {
  Fixture f;
  f.r.vars.set("page", "azz");
  EXPECT_EQ(f.Run(R"j([{"match":"(?P<x>.z)"},{"fail":"q"}])j"), "none");
  EXPECT_EQ(f.r.vars.get("x"), "az");
  f.r.vars.set("page",
               "\xff"
               "zz");
  // The second match has to search the page written one step earlier, "q" followed by the bytes of
  // x. The groups return the raw byte 0xFF: U+FFFD serves for matching and does not replace what
  // is stored.
  EXPECT_EQ(f.Run(R"j([{"match":"(?P<x>.z)"},{"set":{"page":"q{x}"}},{"match":"(?P<y>^q.)"}])j"), "none");
  EXPECT_EQ(f.r.vars.get("x"),
            "\xff"
            "z");
  EXPECT_EQ(f.r.vars.get("y"), "q\xff");
}

TEST(Steps, ContextCheckedBeforeEachRunningStep) {
  Fixture f;
  auto [ctx, cancel] = platform::WithCancel({});
  cancel();
  f.ctx = ctx;
  // Both conditions are false, so the canceled context goes unnoticed, and neither the request nor
  // the invalid wait is reported.
  EXPECT_EQ(f.Run(R"j([{"if":"var:x","get":"http://never.example/"},{"if":"account","wait":"-1"}])j"), "none");
  // The skipped first step passes; the second would run, so it meets the canceled context before
  // it can store a.
  EXPECT_EQ(f.Run(R"j([{"if":"var:x","set":{"a":"1"}},{"set":{"a":"1"}}])j"), "context canceled");
  EXPECT_TRUE(f.err->Is(platform::ErrCanceled));
  EXPECT_EQ(f.r.vars.get("a"), "");

  Fixture g;
  // The deadline lies one second in the past, so it has expired before the first step.
  auto [dctx, dcancel] = platform::WithDeadline({}, platform::Context::Clock::now() - std::chrono::seconds(1));
  g.ctx = dctx;
  EXPECT_EQ(g.Run(R"j([{"set":{"a":"1"}}])j"), "context deadline exceeded");
  EXPECT_TRUE(g.err->Is(platform::ErrDeadlineExceeded));
}

TEST(Steps, MatchFailBrowser) {
  // Step numbers in messages count skipped steps as well: in the first case the match is step 3
  // although step 2 did not run. An error template that expands to nothing gives an empty text for
  // match, while fail falls back to its general sentence. A pattern that does not compile fails
  // even when the step is optional. The last case has an empty step and one with two actions, and
  // both end as none.
  struct Case {
    std::string list, want;
  } cases[] = {
      {R"j([{"set":{"a":"1"}},{"if":"var:x","set":{"a":"2"}},{"match":"nope"}])j", "Schritt 3: Muster nicht gefunden"},
      {R"j([{"match":"nope","optional":true},{"match":"nope","error":"kein {what}"}])j", "kein Link"},
      {R"j([{"match":"nope","error":"{none}"}])j", ""},
      {R"j([{"fail":"Fehler (\\d+)","error":"Hoster sagt {what}"}])j", "Hoster sagt Link"},
      {R"j([{"fail":"Fehler","error":"{none}"}])j", "Hoster meldet einen Fehler"},
      {R"j([{"fail":"Fehler"}])j", "Hoster meldet einen Fehler"},
      {R"j([{"fail":"nicht da"},{"browser":"nicht da"},{"match":"Fehler","in":"page"}])j", "none"},
      {R"j([{"fail":"Link","in":"what"}])j", "Hoster meldet einen Fehler"},
      {R"j([{"match":"(","optional":true}])j", "Schritt 1: Muster: " + platform::Regex::Compile("(").error().Text()},
      {R"j([{"get":"/x"}])j", "Schritt 1: ungültige Adresse \"/x\""},
      {R"j([{"result":{"url":"https://h.example/{what}"}},{"fail":""},{"set":{"after":"1"}}])j", "links:1"},
      {R"j([{"result":{"url":"/rel"}}])j", "Plugin lieferte keinen gültigen Link: \"/rel\""},
      {R"j([{},{"get":"http://a.example/","match":"x"}])j", "none"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.r.vars.set("page", "<p>Fehler 42</p>");
    f.r.vars.set("what", "Link");
    EXPECT_EQ(f.Run(c.list), c.want) << c.list;
    // One case sets this variable after a result; it has to stay empty because a result ends the
    // list.
    EXPECT_EQ(f.r.vars.get("after"), "");
  }

  Fixture f;
  f.r.vars.set("page", "captcha here");
  // The pattern is found, so the run stops with the error that asks for a browser, and the log
  // names the step by its number in the list.
  EXPECT_EQ(f.Run(R"j([{"set":{"a":"1"}},{"browser":"captcha"}])j"), hosters::ErrNeedBrowser.Text());
  EXPECT_TRUE(f.err->Is(hosters::ErrNeedBrowser));
  EXPECT_EQ(f.logs, std::vector<std::string>{"Browser-Assistent nötig (Schritt 2)"});
}

TEST(Steps, MatchStoresGroups) {
  Fixture f;
  f.r.vars.set("page", "id=17&amp;x name=");
  // The first group captures "17&amp;x" and is stored with the entity decoded. The second group
  // has no name, so nothing is stored under its number.
  EXPECT_EQ(f.Run(R"j([{"match":"id=(?P<id>[^ ]+) (\\w+)"}])j"), "none");
  EXPECT_EQ(f.r.vars.get("id"), "17&x");
  EXPECT_EQ(f.r.vars.get("1"), "");
  // No match, optional: id stays.
  EXPECT_EQ(f.Run(R"j([{"match":"(?P<id>zzz)","optional":true}])j"), "none");
  EXPECT_EQ(f.r.vars.get("id"), "17&x");
  // A group that took no part stores "", so its var: condition is false.
  EXPECT_EQ(f.Run(R"j([{"match":"(?P<id>zzz)?name="},{"if":"var:id","set":{"seen":"1"}}])j"), "none");
  EXPECT_EQ(f.r.vars.get("id"), "");
  EXPECT_EQ(f.r.vars.get("seen"), "");
  // Two groups of one name: the one that took part wins in either order.
  for (const char* p : {"(?P<v>id)=17|(?P<v>nope)", "(?P<v>nope)|(?P<v>id)=17"}) {
    // Cleared before each pattern, or the value from the first pass would let the second succeed
    // without storing anything.
    f.r.vars.set("v", "");
    EXPECT_EQ(f.Run(std::string(R"j([{"match":")j") + platform::JSONEscape(p) + R"j("}])j"), "none") << p;
    EXPECT_EQ(f.r.vars.get("v"), "id") << p;
  }
  // A group may be named like the variable searched.
  EXPECT_EQ(f.Run(R"j([{"match":"id=(?P<page>\\d+)"}])j"), "none");
  EXPECT_EQ(f.r.vars.get("page"), "17");
}

TEST(Steps, SetAndResultEndsTheList) {
  Fixture f;
  EXPECT_EQ(f.Run(R"j([{"set":{"a":"x","b":"y{a}"}},{"set":{"a":""}},
      {"result":{"url":"https://h.example/{b}"}},{"set":{"c":"1"}}])j"),
            "links:1");
  EXPECT_EQ(f.r.vars.get("a"), "");
  EXPECT_EQ(f.r.vars.get("c"), "");
  // These 18 characters are the fixed part of the address. What follows depends on whether b was
  // expanded with the new a or the old one, which this test leaves open.
  EXPECT_EQ(f.links[0].URL.substr(0, 18), "https://h.example/");
}

TEST(Steps, Wait) {
  constexpr int64_t kSec = 1'000'000'000;
  // Waits from 0 to 75 s are carried out, longer ones ask for a browser, and negative or
  // unreadable ones are errors. Fractions below a nanosecond are dropped, so 75.0000000001 is
  // still 75 s. The log rounds halves to the even second: 2.5 gives 2 and 3.5 gives 4. 9223372037
  // s would be more nanoseconds than 64 signed bits hold, so it has to be turned away and not wrap
  // around. 1e400 is beyond a double and counts as no number, unlike inf.
  struct Case {
    std::string wait;
    std::string want;  // "" for success
    int64_t nanos;
    std::string log;
  } cases[] = {
      {"75", "", 75 * kSec, "warte 75 s"},
      {"2.5", "", 2 * kSec + kSec / 2, "warte 2 s"},
      {"3.5", "", 3 * kSec + kSec / 2, "warte 4 s"},
      {" 1e1\\n", "", 10 * kSec, "warte 10 s"},
      {"+0.000000001", "", 1, "warte 0 s"},
      {"75.0000000001", "", 75 * kSec, "warte 75 s"},
      {"{secs}", "", 12 * kSec, "warte 12 s"},
      {"0", "", 0, "warte 0 s"},
      {"-0", "", 0, "warte -0 s"},
      {"1e-400", "", 0, "warte 0 s"},
      {".5", "", kSec / 2, "warte 0 s"},
      {"5.", "", 5 * kSec, "warte 5 s"},
      {"75.5", "captcha", 0, ""},
      {"76", "captcha", 0, ""},
      {"inf", "captcha", 0, ""},
      {"+Infinity", "captcha", 0, ""},
      {"1e300", "captcha", 0, ""},
      {"9223372037", "captcha", 0, ""},
      {"-1", "Schritt 1: wait ist keine Zahl", 0, ""},
      {"-inf", "Schritt 1: wait ist keine Zahl", 0, ""},
      {"soon", "Schritt 1: wait ist keine Zahl", 0, ""},
      {"{none}", "Schritt 1: wait ist keine Zahl", 0, ""},
      {"NaN", "Schritt 1: wait ist keine Zahl", 0, ""},
      {"+nan", "Schritt 1: wait ist keine Zahl", 0, ""},
      {"infin", "Schritt 1: wait ist keine Zahl", 0, ""},
      {"1e400", "Schritt 1: wait ist keine Zahl", 0, ""},
      {"0x10", "Schritt 1: wait ist keine Zahl", 0, ""},
      {"1_0", "Schritt 1: wait ist keine Zahl", 0, ""},
      {"1e", "Schritt 1: wait ist keine Zahl", 0, ""},
      {".", "Schritt 1: wait ist keine Zahl", 0, ""},
      {"2 s", "Schritt 1: wait ist keine Zahl", 0, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.r.vars.set("secs", "12");
    // The text goes into the JSON unescaped, so the \\n of one case reaches the step as a real
    // line break, which is trimmed like the leading blank.
    const std::string got = f.Run(R"j([{"wait":")j" + c.wait + R"j("}])j");
    if (c.want == "captcha") {
      // err is tested first because it is empty when the run succeeded, and reading it then would
      // be undefined.
      EXPECT_TRUE(f.err && f.err->Is(hosters::ErrNeedBrowser)) << c.wait << ": " << got;
      EXPECT_TRUE(f.waits.empty()) << c.wait;
      continue;
    }
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want) << c.wait;
      EXPECT_TRUE(f.waits.empty()) << c.wait;
      continue;
    }
    EXPECT_EQ(got, "none") << c.wait;
    // A wait of zero still goes through the hook exactly once, so the vector holds one entry and
    // is not empty.
    EXPECT_EQ(f.waits, std::vector<nanoseconds>{nanoseconds(c.nanos)}) << c.wait;
    EXPECT_EQ(f.logs, std::vector<std::string>{c.log}) << c.wait;
  }
}

TEST(Steps, WaitEndsWithTheContext) {
  Fixture f;
  auto [ctx, cancel] = platform::WithCancel({});
  f.ctx = ctx;
  // The hook ends the context as the wait begins: the real wait then returns early.
  f.r.sleepf = [&](const platform::Context& c, nanoseconds d) {
    cancel();
    return sleepCtx(c, d);
  };
  // The test would last a minute if the wait ignored the context. The error also has to end the
  // list, so the second step stores nothing.
  EXPECT_EQ(f.Run(R"j([{"wait":"60"},{"set":{"a":"1"}}])j"), "context canceled");
  EXPECT_TRUE(f.err->Is(platform::ErrCanceled));
  EXPECT_EQ(f.r.vars.get("a"), "");
}

// Templates that repeat what earlier steps grew, filters that multiply,
// nested groups and re-encoded answers: each step may produce 16 MiB at most,
// its expansions and the values it stores together, and fails with its
// number rather than growing on until memory runs out.
TEST(Steps, TextAStepProducesIsBounded) {
  // Four copies make exactly 16 MiB, the largest amount a step may produce, so many cases below
  // use four pages to pass and five to fail.
  const std::string page(platform::http::kMaxBody, 'x');  // a full 4 MiB page
  const std::string get = R"j({"get":"http://host.example/"})j";
  const auto times = [](std::string_view t, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += t;
    return out;
  };
  const std::string tooMuch = "mehr als 16 MiB Text erzeugt";
  // Tenfold sets: 1,000 bytes after step 1 become 10,000,000 in step 5, and step 6 would need
  // 100,000,000. Backslashes: 1,024 doubled 14 times are 16 MiB, and the fifteenth filter would
  // double that again. Nested groups: five groups of 4 MiB are 20 MiB, though the page itself is
  // held once. Re-encoding: 3 MiB of "<" turn into six bytes each, so one entry alone comes to
  // more than 18 MiB.
  struct Case {
    std::string name, list, want;
  } cases[] = {
      {"ten page copies", "[" + get + R"j(,{"set":{"x":")j" + times("{page}", 10) + R"j("}}])j",
       "Schritt 2: " + tooMuch},
      {"four page copies fill the bound exactly", "[" + get + R"j(,{"set":{"x":")j" + times("{page}", 4) + R"j("}}])j",
       "none"},
      {"one byte more", "[" + get + R"j(,{"set":{"x":")j" + times("{page}", 4) + R"j(."}}])j", "Schritt 2: " + tooMuch},
      {"the entries of one set share the bound",
       "[" + get + R"j(,{"set":{"a":"{page}{page}{page}","b":"{page}{page}"}}])j", "Schritt 2: " + tooMuch},
      {"each step has a bound of its own",
       "[" + get + "," + times(R"j({"set":{"a":"{page}{page}{page}{page}"}},)j", 9) + R"j({"set":{"b":"{a}"}}])j",
       "none"},
      {"each set repeats the one before tenfold",
       R"j([{"set":{"a":")j" + std::string(1000, 'a') + R"j("}})j" +
           times(R"j(,{"set":{"a":"{a}{a}{a}{a}{a}{a}{a}{a}{a}{a}"}})j", 10) + "]",
       "Schritt 6: " + tooMuch},
      {"a filter chain that doubles backslashes",
       R"j([{"set":{"a":")j" + times(R"(\\)", 1024) + R"j("}},{"set":{"b":"{a)j" + times("|json", 15) + R"j(}"}}])j",
       "Schritt 2: " + tooMuch},
      {"nested groups each hold the page", "[" + get + R"j(,{"match":"(?s)(?P<a>(?P<b>(?P<c>(?P<d>(?P<e>.*)))))"}])j",
       "Schritt 2: " + tooMuch},
      {"form fields",
       "[" + get +
           R"j(,{"post":"http://host.example/","fields":{"a":"{page}","b":"{page}","c":"{page}","d":"{page}","e":"{page}"}}])j",
       "Schritt 2: " + tooMuch},
      {"an error text", "[" + get + R"j(,{"fail":"x","error":")j" + times("{page}", 5) + R"j("}])j",
       "Schritt 2: " + tooMuch},
      {"one link per match", "[" + get + R"j(,{"result":{"each":"x","url":"http://host.example/{page|lower}"}}])j",
       "Schritt 2: " + tooMuch},
      {"re-encoded answers",
       R"j([{"set":{"doc":"[\")j" + times("<", 3 << 20) + R"j(\"]"}},{"extract":{"a":"","b":""},"in":"doc"}])j",
       "Schritt 2: " + tooMuch},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Every request gets the same page, whatever its address. The lambda refers to page, which
    // outlives each Fixture of this loop.
    f.r.webClient.transport = std::make_shared<testing::FakeTransport>(
        [&](const platform::Context&, const platform::http::Request&) { return testing::Page(page); });
    EXPECT_EQ(f.Run(c.list), c.want) << c.name;
  }
}

TEST(SleepCtx, Outcomes) {
  auto [ctx, cancel] = platform::WithCancel({});
  EXPECT_TRUE(sleepCtx(ctx, std::chrono::milliseconds(1)));
  cancel();
  // The context is already canceled, so the hour must not be waited out.
  auto st = sleepCtx(ctx, std::chrono::hours(1));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(platform::ErrCanceled));
  // Nothing to wait for: at once, whatever the context.
  EXPECT_TRUE(sleepCtx(ctx, nanoseconds::zero()));
  EXPECT_TRUE(sleepCtx(ctx, -std::chrono::hours(1)));
  auto [dctx, dcancel] = platform::WithTimeout({}, std::chrono::milliseconds(1));
  // The current time plus this duration would overflow a clock, yet the wait has to end properly
  // with the 1 ms deadline.
  st = sleepCtx(dctx, nanoseconds::max());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(platform::ErrDeadlineExceeded));
}

TEST(Steps, Extract) {
  // Holds the awkward values on purpose: a lone surrogate that becomes U+FFFD, a key given twice
  // of which the last wins, a negative zero that keeps its sign, and a 24-digit integer that comes
  // back with 17 digits and zeros because it passes through a double.
  const std::string doc = R"j({"items":[{"id":5}],"n":3,"f":0.5,"big":1e21,"tiny":1e-7,"z":null,"t":true,
      "s":"a\u00e9\ud800","o":{"b":[1,"<x>"],"a":{}},"dup":1,"dup":2,"a":[[1,2]],"neg":-0,
      "huge":123456789012345678901234})j";
  struct Case {
    std::string path;
    std::optional<std::string> want;
  } cases[] = {
      {"items[0].id", "5"},
      {"items[1].id", std::nullopt},
      {"n", "3"},
      {"f", "0.5"},
      {"big", "1000000000000000000000"},
      {"tiny", "0.0000001"},
      {"neg", "-0"},
      {"huge", "123456789012345690000000"},
      {"z", std::nullopt},
      {"t", "true"},
      {"s", "aé\uFFFD"},
      {"o", R"j({"a":{},"b":[1,"\u003cx\u003e"]})j"},
      {"o.b[1]", "<x>"},
      {"dup", "2"},
      {"items[-1]", R"j([{"id":5}])j"},
      {"items[+0].id", "5"},
      {"a[0][1]", std::nullopt},
      {"a[0]", "[1,2]"},
      {"items[x]", std::nullopt},
      {"items[]", std::nullopt},
      {"items[99999999999999999999]", std::nullopt},
      {"n[0]", std::nullopt},
      {"items.[0]", R"j({"id":5})j"},
      {"nope", std::nullopt},
      {"n.", "3"},
      {"..n", "3"},
      {"n]", std::nullopt},
  };
  auto parsed = parseAnswer(doc);
  // Has to stop the test on failure, since the loop below reads the document.
  ASSERT_TRUE(parsed) << parsed.error().Text();
  for (const auto& c : cases) EXPECT_EQ(jsonPath(parsed->Root(), c.path), c.want) << c.path;

  // The whole document, in the same forms.
  struct Whole {
    // An empty want means that the text must be refused: 1E400 is well-formed but beyond the range
    // of a double.
    std::string doc, want;
  } wholes[] = {{R"j( {"b":1, "a":[true,null]} )j", R"j({"a":[true,null],"b":1})j"},
                {"[]", "[]"},
                {"\"x\"", "x"},
                {"12.50", "12.5"},
                {"1E400", ""}};
  for (const auto& w : wholes) {
    auto p = parseAnswer(w.doc);
    if (w.want.empty()) {
      EXPECT_FALSE(p) << w.doc;
      continue;
    }
    ASSERT_TRUE(p) << w.doc;
    EXPECT_EQ(jsonPath(p->Root(), ""), w.want) << w.doc;
  }
}

TEST(Steps, ExtractStep) {
  // A path that is absent or ends at null fails the step and names the path, unless error gives
  // another text. With optional, the remaining entries are still stored, here a. A byte order mark
  // or anything but blanks after the value makes the answer no JSON, whereas an invalid byte
  // inside a text is replaced by U+FFFD.
  struct Case {
    std::string page, step, want;
    std::vector<std::pair<std::string, std::string>> vars;
  } cases[] = {
      {R"j({"items":[{"id":5}]})j",
       R"j({"extract":{"id":"items[1].id"}})j",
       "Schritt 1: items[1].id fehlt in der Antwort",
       {}},
      {R"j({"items":[{"id":5}]})j",
       R"j({"extract":{"id":"items[1].id","a":"items[0].id"},"optional":true})j",
       "none",
       {{"id", ""}, {"a", "5"}}},
      {R"j({"a":null})j", R"j({"extract":{"x":"a"},"error":"fehlt: {url}"})j", "fehlt: L", {}},
      {R"j({"a":null})j", R"j({"extract":{"x":"a"},"error":"{none}"})j", "", {}},
      {"", R"j({"extract":{"x":"a"}})j", "Schritt 1: Antwort ist kein JSON", {}},
      {"{\"a\":1} x", R"j({"extract":{"x":"a"}})j", "Schritt 1: Antwort ist kein JSON", {}},
      {"{\"a\":1}{}", R"j({"extract":{"x":"a"}})j", "Schritt 1: Antwort ist kein JSON", {}},
      {"\xEF\xBB\xBF{}", R"j({"extract":{"x":""}})j", "Schritt 1: Antwort ist kein JSON", {}},
      {"{\"a\":\"\xff\"}", R"j({"extract":{"x":"a"}})j", "none", {{"x", "\uFFFD"}}},
      {" {\"a\":1}\n", R"j({"extract":{"x":"a"},"in":"page"})j", "none", {{"x", "1"}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.r.vars.set("page", c.page);
    f.r.vars.set("url", "L");
    EXPECT_EQ(f.Run("[" + c.step + "]"), c.want) << c.step << " on " << c.page;
    for (const auto& [k, v] : c.vars) EXPECT_EQ(f.r.vars.get(k), v) << c.step << " " << k;
  }
}

// Hostile answers: deep nesting is refused beyond Go's limit and handled
// without recursion below it.
TEST(Steps, ExtractDeepAnswers) {
  // Each round adds an object and an array, so two levels and eight characters.
  auto nested = [](int depth, std::string_view inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{\"a\":[";
    s += inner;
    for (int i = 0; i < depth; ++i) s += "]}";
    return s;
  };
  // 5000 times two levels: exactly the limit.
  const std::string atLimit = nested(5000, "7");
  Fixture f;
  f.r.vars.set("page", atLimit);
  EXPECT_EQ(f.Run(R"j([{"extract":{"all":"","first":"a[0]"}}])j"), "none");
  EXPECT_EQ(f.r.vars.get("all"), atLimit);
  // a[0] peels off one round, the six characters in front and the two behind.
  EXPECT_EQ(f.r.vars.get("first").size(), atLimit.size() - 8);
  // One more bracket makes 10001 levels, one beyond kMaxAnswerDepth.
  f.r.vars.set("page", "[" + atLimit + "]");
  EXPECT_EQ(f.Run(R"j([{"extract":{"all":""}}])j"), "Schritt 1: Antwort ist kein JSON");
  f.r.vars.set("page", std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_EQ(f.Run(R"j([{"extract":{"all":""}}])j"), "Schritt 1: Antwort ist kein JSON");
}

TEST(ParseSeconds, GoSyntax) {
  EXPECT_EQ(parseSeconds("1.5e+2"), 150.0);
  EXPECT_EQ(parseSeconds("-2"), -2.0);
  // An infinity that is spelled out is a value, while a number that overflows to one is refused,
  // as the -1e400 below shows.
  EXPECT_EQ(parseSeconds("INF"), HUGE_VAL);
  // NaN is unequal to itself, so a plain comparison could not check it.
  EXPECT_TRUE(std::isnan(*parseSeconds("nan")));
  EXPECT_FALSE(parseSeconds("-1e400"));
  // Too small for a double is no error, unlike too large: the value becomes 0.
  EXPECT_EQ(parseSeconds("0.000000000000000000000000000000000000001e-400"), 0.0);
  EXPECT_FALSE(parseSeconds("1.2.3"));
  EXPECT_FALSE(parseSeconds("+-1"));
  // Blanks are refused here, although a wait step accepts them around its number; the trimming
  // happens before this function is called.
  EXPECT_FALSE(parseSeconds(" 1"));
}

}  // namespace
}  // namespace plugins::rules
