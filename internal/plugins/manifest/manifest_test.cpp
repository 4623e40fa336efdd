/*
 * Pins down how plugin.json is read and which texts its validation gives. Most validation tests
 * take one of two valid base manifests, change it as a JSON tree, write it out again and send it
 * through ParseManifest, so reading and checking run together as they do for a real file. Expected
 * texts are mostly compared whole, which fixes the wording and the order of problems as well.
 * Step::kind and Rules::validate are also called directly on records built by hand.
 */
#include "internal/plugins/manifest/manifest.h"

#include <cstdint>
#include <functional>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/platform/text/regex.h"

namespace plugins::manifest {
namespace {

using nlohmann::json;

// The raw string needs its own delimiter because urlPattern contains a closing parenthesis
// followed by a quote, which would end a plain one. Backslashes reach the JSON parser as written,
// so the doubled ones become single in the pattern. Many tests below edit this text, so it must
// stay valid: a problem in it would show up in their expected texts.
const char* const kRulesManifest = R"js({
  "$schema": "https://example.org/plugin.schema.json",
  "id": "filehost",
  "name": "Filehost",
  "version": "1.0.0",
  "author": "Jane",
  "description": {"de": "Beispiel", "en": "Example"},
  "homepage": "https://filehost.example",
  "type": "rules",
  "domains": ["www.filehost.example", "FH.example"],
  "urlPattern": "^https?://(www\\.)?filehost\\.example/f/(?P<id>\\w+)",
  "accounts": "login",
  "minApp": "1.5.0",
  "rules": {
    "login": [
      {"post": "https://filehost.example/login", "form": "#login",
       "fields": {"user": "{user}", "pass": "{pass}"}, "follow": false},
      {"fail": "Falsches Passwort", "error": "Anmeldung abgelehnt"}
    ],
    "resolve": [
      {"get": "{url}", "headers": {"Referer": "{url}"}},
      {"if": "!account", "wait": "{wait}"},
      {"match": "href=\"(?P<link>[^\"]+)\"", "in": "page", "optional": true},
      {"post": "https://filehost.example/api", "json": {"id": "{id}", "n": 2, "deep": [true, null]}},
      {"extract": {"size": "data.size"}},
      {"set": {"name": "{id}.bin"}},
      {"browser": "captcha"},
      {"result": {"url": "{link}", "name": "{name}", "size": "{size}", "maxConns": 2,
                  "headers": {"Cookie": "a=b"}, "package": "{id}"}}
    ]
  }
})js";

// The valid base for type "process": it has a run table and no rules, the reverse of the manifest
// above.
const char* const kProcessManifest = R"({
  "id": "spin", "name": "Spin", "version": "0.1.0", "author": "A", "type": "process",
  "domains": ["spin.example"], "run": {"windows-amd64": ["bin/spin.exe"], "default": ["bin/spin", "-v"]}
})";

TEST(ParseManifest, ReadsEveryField) {
  auto [m, status] = ParseManifest(kRulesManifest);
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Schema, "https://example.org/plugin.schema.json");
  EXPECT_EQ(m->ID, "filehost");
  EXPECT_EQ(m->Name, "Filehost");
  EXPECT_EQ(m->Version, "1.0.0");
  EXPECT_EQ(m->Author, "Jane");
  EXPECT_EQ(m->Description, (std::map<std::string, std::string>{{"de", "Beispiel"}, {"en", "Example"}}));
  EXPECT_EQ(m->Homepage, "https://filehost.example");
  EXPECT_EQ(m->Type, "rules");
  EXPECT_EQ(m->Domains, (std::vector<std::string>{"filehost.example", "fh.example"}));
  EXPECT_EQ(m->Service(), "filehost.example");
  EXPECT_EQ(m->Accounts, "login");
  EXPECT_EQ(m->MinApp, "1.5.0");
  EXPECT_TRUE(m->Run.empty());
  ASSERT_TRUE(m->Rules.has_value());
  const Rules& r = *m->Rules;
  ASSERT_EQ(r.Login.size(), 2u);
  EXPECT_EQ(r.Login[0].Post, "https://filehost.example/login");
  EXPECT_EQ(r.Login[0].Form, "#login");
  EXPECT_EQ(r.Login[0].Fields.at("pass"), "{pass}");
  EXPECT_EQ(r.Login[0].Follow, std::optional<bool>(false));
  EXPECT_EQ(r.Login[1].Error, "Anmeldung abgelehnt");
  ASSERT_EQ(r.Resolve.size(), 8u);
  // Login step 0 says "follow": false and holds a value, while this step leaves the key out and
  // holds none. The optional keeps the two apart, so that absent can mean true.
  EXPECT_FALSE(r.Resolve[0].Follow.has_value());
  EXPECT_EQ(r.Resolve[0].Headers.at("Referer"), "{url}");
  EXPECT_EQ(r.Resolve[1].If, "!account");
  EXPECT_EQ(r.Resolve[2].In, "page");
  EXPECT_TRUE(r.Resolve[2].Optional);
  EXPECT_EQ(r.Resolve[3].JSON.at("n"), json(2.0));
  // The comparison above would also pass for an integer, since the JSON library treats 2 and 2.0
  // as equal. Only this check proves that the number was stored as a double.
  EXPECT_TRUE(r.Resolve[3].JSON.at("n").is_number_float());
  EXPECT_EQ(r.Resolve[3].JSON.at("deep"), json::parse("[true, null]"));
  EXPECT_EQ(r.Resolve[4].Extract.at("size"), "data.size");
  EXPECT_EQ(r.Resolve[5].Set.at("name"), "{id}.bin");
  EXPECT_EQ(r.Resolve[6].Browser, "captcha");
  ASSERT_TRUE(r.Resolve[7].Result.has_value());
  const Result& res = *r.Resolve[7].Result;
  EXPECT_EQ(res.URL, "{link}");
  EXPECT_EQ(res.Name, "{name}");
  EXPECT_EQ(res.Size, "{size}");
  EXPECT_EQ(res.MaxConns, 2);
  EXPECT_EQ(res.Headers.at("Cookie"), "a=b");
  EXPECT_EQ(res.Package, "{id}");

  auto p = ParseManifest(kProcessManifest);
  ASSERT_TRUE(p.status.has_value()) << p.status.error().Text();
  EXPECT_FALSE(p.manifest->Rules.has_value());
  EXPECT_EQ(p.manifest->Run.at("default"), (std::vector<std::string>{"bin/spin", "-v"}));
}

// Reading stops at the first problem, gives no manifest and names the place as a path with list
// positions counted from 0, such as rules.resolve[1]. The texts are compared in full, so a change
// to the decoder's wording shows up here.
TEST(ParseManifest, ReadingErrors) {
  struct Case {
    // Some inputs sit right at a limit. 9223372036854775808 is 2^63, one more than a signed 64-bit
    // integer holds. The cut-off object has 11 characters, so its error is at column 12, just past
    // the end. The last input is all spaces and one byte too long: if the size were not checked
    // first, it would be reported as an unexpected end of input, like the blank input near the
    // top.
    std::string in, want;
  } cases[] = {
      {"", "plugin.json: json: unexpected end of input"},
      {" \n\t ", "plugin.json: json: unexpected end of input"},
      {R"({"id": "x", "domain": ["a.example"]})", R"(plugin.json: json: unknown field "domain")"},
      {R"({"rules": {"resolve": [{"get": "u"}, {"mach": "x"}]}})",
       R"(plugin.json: json: rules.resolve[1]: unknown field "mach")"},
      {R"({"rules": {"resolv": []}})", R"(plugin.json: json: rules: unknown field "resolv")"},
      {R"({"rules": {"login": [{"result": {"urls": "x"}}]}})",
       R"(plugin.json: json: rules.login[0].result: unknown field "urls")"},
      {R"({"domains": "a.example"})", "plugin.json: json: domains: expected array, got string"},
      {R"({"id": 5})", "plugin.json: json: id: expected string, got number"},
      {R"({"description": {"de": 1}})", "plugin.json: json: description.de: expected string, got number"},
      {R"({"run": {"default": "bin/x"}})", "plugin.json: json: run.default: expected array, got string"},
      {R"({"rules": []})", "plugin.json: json: rules: expected object, got array"},
      {R"({"rules": {"resolve": [{"follow": "no"}]}})",
       "plugin.json: json: rules.resolve[0].follow: expected bool, got string"},
      {R"({"rules": {"resolve": [{"result": {"maxConns": 1.5}}]}})",
       "plugin.json: json: rules.resolve[0].result.maxConns: expected 64-bit integer, got number 1.5"},
      {R"({"rules": {"resolve": [{"result": {"maxConns": 9223372036854775808}}]}})",
       "plugin.json: json: rules.resolve[0].result.maxConns: expected 64-bit integer, got number "
       "9223372036854775808"},
      {R"({"rules": {"resolve": [{"json": []}]}})",
       "plugin.json: json: rules.resolve[0].json: expected object, got array"},
      {R"({"id": "x",)",
       "plugin.json: json: line 1, column 12: syntax error while parsing object key - unexpected "
       "end of input; expected string literal"},
      {R"(["id"])", "plugin.json: json: expected object, got array"},
      {std::string(kMaxManifestSize + 1, ' '), "plugin.json: json: input larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    auto [m, status] = ParseManifest(c.in);
    // Only the first 80 characters go into the message, because one input is larger than 64 MiB.
    EXPECT_FALSE(m.has_value()) << c.in.substr(0, 80);
    ASSERT_FALSE(status.has_value()) << c.in.substr(0, 80);
    EXPECT_EQ(status.error().Text(), c.want) << c.in.substr(0, 80);
  }
}

TEST(ParseManifest, LenientWhereGoIs) {
  // Keys match without regard to case; text after the object is not read; a
  // null leaves a field absent.
  auto [m, status] = ParseManifest(R"({"ID": "abc", "Name": "N", "VERSION": "1.2.3", "author": "a",
      "Domains": ["a.example"], "URLPATTERN": "x+", "type": "process", "Run": {"default": ["p"]},
      "rules": null, "homepage": null} trailing } garbage {)");
  // Success also shows that a null "rules" counts as absent for the cross-check, since type
  // process does not allow rules.
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_EQ(m->ID, "abc");
  EXPECT_EQ(m->Domains, std::vector<std::string>{"a.example"});
  EXPECT_EQ(m->URLPattern, "x+");
  EXPECT_FALSE(m->Rules.has_value());
}

// A valid rules manifest with one edit applied, as ParseManifest sees it.
ParsedManifest parseEdited(const std::function<void(json&)>& edit, const char* base = kRulesManifest) {
  // The base is parsed afresh for each call, so an edit cannot leak into the next case. Writing
  // the tree out again sorts the keys of its objects, so the order in which an edit adds them is
  // lost. Strings that an edit puts in must be valid UTF-8, or dump throws.
  json j = json::parse(base);
  edit(j);
  return ParseManifest(j.dump());
}

// The prefix keeps a reading error from passing for a validation problem, so a case whose edit
// breaks the reading fails with a clear text. A valid manifest gives "<nil>".
std::string problems(const ParsedManifest& p) {
  if (!p.manifest) return "reading error: " + p.status.error().Text();
  return platform::ErrorText(p.status);
}

// Repeats a whole byte sequence, which the string constructor cannot do for a character such as
// "é" that takes two bytes in UTF-8. 30 repeats make 60 bytes; an n of 0 or less gives an empty
// string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct EditCase {
  const char* what;
  std::function<void(json&)> edit;
  std::string want;  // "<nil>" for a valid manifest
};

void runCases(const std::vector<EditCase>& cases, const char* base = kRulesManifest) {
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and c.what tells which
  // one it was.
  for (const auto& c : cases) EXPECT_EQ(problems(parseEdited(c.edit, base)), c.want) << c.what;
}

// Goes through the plain fields at the edges of their limits. The length of name is counted in
// bytes and before trimming: 30 times "é" is 60 bytes and passes, 31 times is 62 and fails, and a
// space, 59 letters and a space make 61 and fail too. Blank means more than ASCII spaces, as the
// cases with U+3000 and U+00A0 show.
TEST(Validate, Fields) {
  const std::string id = "id: 2–40 Kleinbuchstaben, Ziffern oder Bindestriche";
  const std::string name = "name: 1–60 Zeichen";
  const std::string version = "version: Form 1.2.3";
  runCases({
      {"base", [](json&) {}, "<nil>"},
      {"three problems in order",
       [](json& j) {
         // "X" is both too short and in upper case, yet it gives a single problem: a field is
         // reported once, however many of its rules it breaks.
         j["id"] = "X";
         j["author"] = " ";
         j["domains"] = json::array();
       },
       id + "; author fehlt; domains: 1–50 Einträge"},
      {"id too short", [](json& j) { j["id"] = "a"; }, id},
      {"id of 2", [](json& j) { j["id"] = "a-"; }, "<nil>"},
      {"id of 40", [](json& j) { j["id"] = std::string(40, 'a'); }, "<nil>"},
      {"id of 41", [](json& j) { j["id"] = std::string(41, 'a'); }, id},
      {"id leading dash", [](json& j) { j["id"] = "-ab"; }, id},
      {"id upper case", [](json& j) { j["id"] = "Ab"; }, id},
      {"id underscore", [](json& j) { j["id"] = "a_b"; }, id},
      {"id final newline", [](json& j) { j["id"] = "ab\n"; }, id},
      {"name 60 ASCII", [](json& j) { j["name"] = std::string(60, 'n'); }, "<nil>"},
      {"name 61 ASCII", [](json& j) { j["name"] = std::string(61, 'n'); }, name},
      {"name 30 two-byte", [](json& j) { j["name"] = repeat("é", 30); }, "<nil>"},
      {"name 31 two-byte", [](json& j) { j["name"] = repeat("é", 31); }, name},
      {"name blank", [](json& j) { j["name"] = " \t\u3000"; }, name},
      {"name empty", [](json& j) { j["name"] = ""; }, name},
      {"name missing", [](json& j) { j.erase("name"); }, name},
      {"name padded, untrimmed length counts", [](json& j) { j["name"] = " " + std::string(59, 'n') + " "; }, name},
      {"version four digits", [](json& j) { j["version"] = "0001.0000.9999"; }, "<nil>"},
      {"version two parts", [](json& j) { j["version"] = "1.0"; }, version},
      {"version four parts", [](json& j) { j["version"] = "1.0.0.0"; }, version},
      {"version five digits", [](json& j) { j["version"] = "10000.0.0"; }, version},
      {"version non-ASCII digit", [](json& j) { j["version"] = "1.0.\u0661"; }, version},
      {"version suffix", [](json& j) { j["version"] = "1.0.0-beta"; }, version},
      {"author blank", [](json& j) { j["author"] = "\u00a0"; }, "author fehlt"},
      {"url pattern", [](json& j) { j["urlPattern"] = "(a"; },
       "urlPattern: error parsing regexp: missing closing ): `(a`"},
      {"accounts case", [](json& j) { j["accounts"] = "Login"; }, R"(accounts: "", "login" oder "apikey")"},
      {"accounts apikey", [](json& j) { j["accounts"] = "apikey"; }, "<nil>"},
      {"accounts empty", [](json& j) { j["accounts"] = ""; }, "<nil>"},
      {"type empty", [](json& j) { j.erase("type"); }, R"(type: "rules" oder "process")"},
      {"type case", [](json& j) { j["type"] = "Rules"; }, R"(type: "rules" oder "process")"},
      {"all in order",
       [](json& j) {
         // Breaks eight fields at once to fix the order of the problems. It is the validator's own
         // order, not that of the keys in the JSON text, which dump has sorted.
         j["id"] = "";
         j["name"] = "";
         j["version"] = "";
         j["author"] = "";
         j["domains"] = {"bad"};
         j["urlPattern"] = "[";
         j["accounts"] = "x";
         j["type"] = "x";
       },
       id + "; " + name + "; " + version + "; author fehlt; domains: ungültig: bad; " +
           "urlPattern: error parsing regexp: missing closing ]: `[`; " +
           R"(accounts: "", "login" oder "apikey"; type: "rules" oder "process")"},
  });
}

TEST(Validate, Domains) {
  struct Case {
    std::vector<std::string> in, stored;
    std::string want;
  } cases[] = {
      {{"www.Example.com"}, {"example.com"}, "<nil>"},
      {{"WWW.example.com"}, {"www.example.com"}, "<nil>"},
      {{"Sub.EXAMPLE.Co"}, {"sub.example.co"}, "<nil>"},
      {{"a.b.c-d.example"}, {"a.b.c-d.example"}, "<nil>"},
      {{"example.com:8080"}, {"example.com:8080"}, "domains: ungültig: example.com:8080"},
      {{"example.com/x"}, {"example.com/x"}, "domains: ungültig: example.com/x"},
      {{"exa mple.com"}, {"exa mple.com"}, "domains: ungültig: exa mple.com"},
      {{"localhost"}, {"localhost"}, "domains: ungültig: localhost"},
      {{"example.c"}, {"example.c"}, "domains: ungültig: example.c"},
      {{"example.c0m"}, {"example.c0m"}, "domains: ungültig: example.c0m"},
      {{"www."}, {""}, "domains: ungültig: "},
      {{"ok.example", "WWW.Bad_One.example", "www.www.x.example"},
       {"ok.example", "www.bad_one.example", "www.x.example"},
       "domains: ungültig: www.bad_one.example"},
  };
  for (const auto& c : cases) {
    auto p = parseEdited([&](json& j) { j["domains"] = c.in; });
    ASSERT_TRUE(p.manifest.has_value());
    EXPECT_EQ(p.manifest->Domains, c.stored) << c.in[0];
    EXPECT_EQ(problems(p), c.want) << c.in[0];
  }

  // 50 entries is the largest list that passes, and Service takes the first of them.
  std::vector<std::string> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back("d" + std::to_string(i) + ".example");
  auto ok = parseEdited([&](json& j) { j["domains"] = fifty; });
  EXPECT_EQ(problems(ok), "<nil>");
  EXPECT_EQ(ok.manifest->Service(), "d0.example");
  auto many = fifty;
  many[3] = "bad";
  many.push_back("WWW.X.YZ");
  many.push_back("z");
  EXPECT_EQ(problems(parseEdited([&](json& j) { j["domains"] = many; })),
            "domains: 1–50 Einträge; domains: ungültig: bad; domains: ungültig: z");
}

TEST(Validate, FixedFormsAsTheirPatterns) {
  // id, version and domains are checked by hand; they must accept exactly
  // what their patterns match. Strings from the characters that matter, at
  // the lengths around each limit.
  struct Form {
    const char* field;
    const char* pattern;
    std::string problem;
    // A character that is listed twice is drawn twice as often: the dot takes 2 of the 7 places
    // for version, so that well-formed values come up at all. The newline covers values that end
    // in one, where some pattern engines let $ match before it.
    std::string alphabet;
  } forms[] = {
      {"id", R"(^[a-z0-9][a-z0-9\-]{1,39}$)", "id: 2–40 Kleinbuchstaben, Ziffern oder Bindestriche", "az09-_A.\n"},
      {"version", R"(^\d{1,4}\.\d{1,4}\.\d{1,4}$)", "version: Form 1.2.3", "09..a-\n"},
      {"domains", R"(^[a-z0-9][a-z0-9.\-]{0,80}\.[a-z]{2,24}$)", "domains: ungültig: ", "az09.-_.\n"},
  };
  uint64_t seed = 7;
  // A linear congruential generator with a fixed start, so a failing value comes up again on the
  // next run. The multiplication wraps modulo 2^64, which is well defined for unsigned types. The
  // shift keeps the upper 31 bits, because the low bits of such a generator repeat after short
  // periods.
  const auto next = [&seed] { return (seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.field);
    const auto re = platform::Regex::Compile(f.pattern);
    ASSERT_TRUE(re) << re.error().Text();
    for (int k = 0; k < 3000; ++k) {
      // The first 1000 rounds go through lengths 0 to 7, where the lower limits lie. Later rounds
      // draw 0 to 109, which goes beyond the longest match of the three patterns: 1 + 80 + 1 + 24
      // = 106 characters for a domain.
      const size_t len = k < 1000 ? k % 8 : next() % 110;
      std::string v;
      // Runs of one character reach the limits that random strings miss.
      const char run = f.alphabet[next() % f.alphabet.size()];
      for (size_t i = 0; i < len; ++i) v += next() % 3 == 0 ? run : f.alphabet[next() % f.alphabet.size()];
      // Every fifth round puts a dot before the last two characters, the shortest ending that a
      // domain may have. With a length of 6, v[3] becomes the dot and v[4] and v[5] follow it.
      if (k % 5 == 0 && len > 3) v[len - 3] = '.';
      const auto p = parseEdited([&](json& j) {
        if (std::string_view(f.field) == "domains") {
          j["domains"] = {v};
        } else {
          j[f.field] = v;
        }
      });
      ASSERT_TRUE(p.manifest.has_value());
      // Validate judges a domain in its stored form, so the pattern must be given that form too.
      // The other two fields are not rewritten, and there the generated value itself is compared.
      const std::string& checked = std::string_view(f.field) == "domains" ? p.manifest->Domains[0] : v;
      // A search rather than a comparison, because the text for domains goes on with the refused
      // value.
      const bool refused = problems(p).find(f.problem) != std::string::npos;
      // Works in both directions: it fails when a matching value is refused and also when a value
      // that does not match is accepted.
      EXPECT_EQ(refused, !re->MatchString(checked)) << '"' << checked << '"';
    }
  }
}

// Each type asks for its own section and refuses the other's, but presence is judged differently.
// An empty run object counts as none, so it is fine for type rules and missing for type process.
// An empty rules object does count as present, so type process refuses it; only null or a missing
// key passes there.
TEST(Validate, KindsCrossCheck) {
  runCases({
      {"rules with empty run", [](json& j) { j["run"] = json::object(); }, "<nil>"},
      {"rules with run",
       [](json& j) {
         // The JSON library turns a braced list of pairs that start with a string into an object,
         // and other lists into an array. This is therefore {"default": ["x"]}.
         j["run"] = {{"default", {"x"}}};
       },
       "run gehört nur zu type process"},
      {"rules without rules", [](json& j) { j.erase("rules"); }, "rules.resolve fehlt"},
      {"rules null", [](json& j) { j["rules"] = nullptr; }, "rules.resolve fehlt"},
      {"rules empty", [](json& j) { j["rules"] = json::object(); }, "rules.resolve fehlt"},
      {"resolve empty", [](json& j) { j["rules"]["resolve"] = json::array(); }, "rules.resolve fehlt"},
      {"both checks",
       [](json& j) {
         j.erase("rules");
         j["run"] = {{"default", {"x"}}};
       },
       "rules.resolve fehlt; run gehört nur zu type process"},
  });
  const std::string no_run = R"(run fehlt (z. B. {"windows-amd64": ["bin/plugin.exe"]}))";
  runCases(
      {
          {"process base", [](json&) {}, "<nil>"},
          {"process without run", [](json& j) { j.erase("run"); }, no_run},
          {"process empty run", [](json& j) { j["run"] = json::object(); }, no_run},
          {"process with empty rules", [](json& j) { j["rules"] = json::object(); }, "rules gehört nur zu type rules"},
          {"process with null rules", [](json& j) { j["rules"] = nullptr; }, "<nil>"},
          {"process with empty list", [](json& j) { j["run"]["default"] = json::array(); }, "run.default ist leer"},
          {"process with null list", [](json& j) { j["run"]["default"] = nullptr; }, "run.default ist leer"},
          {"process with rules and no run",
           [](json& j) {
             j.erase("run");
             // Read from the inside: the url pair makes an object, the result pair around it makes
             // the step, and one more brace makes the list with that single step.
             j["rules"] = {{"resolve", {{{"result", {{"url", "x"}}}}}}};
           },
           no_run + "; rules gehört nur zu type rules"},
      },
      kProcessManifest);

  // Empty lists: one problem each, in key order whatever the file's order.
  auto p = parseEdited(
      [](json& j) {
        // "b" has a command and so is not among the problems.
        j["run"] = {{"c", json::array()}, {"a", json::array()}, {"b", {"x"}}};
      },
      kProcessManifest);
  EXPECT_EQ(problems(p), "run.a ist leer; run.c ist leer");
}

// Within a list the first problem ends the check, so a case shows one text even when later steps
// are wrong too. An action counts when its text or map is not empty: {"get": ""} has none, and
// {"extract": {}} has none either, but {"set": {"a": ""}} has one because the map holds an entry.
// A result object counts even when it is empty, and then its missing url is reported.
TEST(Validate, StepLists) {
  const std::string one_action =
      ": genau eine Aktion pro Schritt (get, post, match, fail, browser, wait, extract, set, result)";
  const std::string bad_if = R"(: if: "account", "!account", "var:name" oder "!var:name")";
  // Makes an edit that replaces the whole rules object, so the login list of the base is gone as
  // well. The steps are captured by copy, because the edit runs only after this call has returned.
  auto resolve = [](json steps) { return [steps](json& j) { j["rules"] = {{"resolve", steps}}; }; };
  // The smallest valid result step. Cases add it so that a missing result is not what they report;
  // it may stand anywhere in the list.
  const json result = {{"result", {{"url", "u"}}}};
  runCases({
      {"get and match", resolve({{{"get", "u"}, {"match", "x"}}, result}), "rules.resolve[0]" + one_action},
      {"only optional", resolve({{{"optional", true}}, result}), "rules.resolve[0]" + one_action},
      {"empty extract", resolve({result, {{"extract", json::object()}}}), "rules.resolve[1]" + one_action},
      {"empty strings", resolve({{{"get", ""}, {"set", {{"a", ""}}}}, result}), "<nil>"},
      {"empty result", resolve({{{"result", json::object()}}}), "rules.resolve[0]: result.url fehlt"},
      {"each instead of url", resolve({{{"result", {{"each", "a(b)"}}}}}), "<nil>"},
      {"bad each", resolve({{{"result", {{"each", "a(b"}, {"url", "u"}}}}}),
       "rules.resolve[0]: each: error parsing regexp: missing closing ): `a(b`"},
      {"bad match", resolve({{{"match", "*"}}, result}),
       "rules.resolve[0]: Muster: error parsing regexp: missing argument to repetition operator: `*`"},
      {"bad fail", resolve({result, {{"fail", "x{2,1}"}}}),
       "rules.resolve[1]: Muster: error parsing regexp: invalid repeat count: `{2,1}`"},
      {"bad browser", resolve({{{"browser", "[b"}}, result}),
       "rules.resolve[0]: Muster: error parsing regexp: missing closing ]: `[b`"},
      {"match Go refuses", resolve({{{"match", R"(a\C)"}}, result}),
       "rules.resolve[0]: Muster: error parsing regexp: invalid escape sequence: `\\C`"},
      {"if var",
       resolve({{{"if", "var:"}, {"get", "u"}},
                {{"if", "!var:"}, {"get", "u"}},
                {{"if", "!var:x"}, {"get", "u"}},
                {{"if", "account"}, {"get", "u"}},
                result}),
       "<nil>"},
      {"if case", resolve({{{"if", "Account"}, {"get", "u"}}, result}), "rules.resolve[0]" + bad_if},
      {"if double bang", resolve({{{"if", "!!account"}, {"get", "u"}}, result}), "rules.resolve[0]" + bad_if},
      {"if double bang var", resolve({{{"if", "!!var:x"}, {"get", "u"}}, result}), "rules.resolve[0]" + bad_if},
      {"if on result checked after result", resolve({{{"if", "x"}, {"result", json::object()}}}),
       "rules.resolve[0]: result.url fehlt"},
      {"no result", resolve({{{"get", "u"}}}), "rules.resolve braucht einen result-Schritt"},
      {"result need not be last", resolve({result, {{"get", "u"}}}), "<nil>"},
      {"first problem only", resolve({{{"get", "u"}, {"post", "u"}}, {{"match", "("}}}),
       "rules.resolve[0]" + one_action},
      {"login problem hides resolve",
       [](json& j) {
         // Both lists are wrong: the second login step has a broken pattern, and resolve has no
         // result. Only the login problem is reported, because that list is checked first.
         j["rules"] = {{"login", {{{"get", "u"}}, {{"fail", "("}}}}, {"resolve", {{{"get", "u"}}}}};
       },
       "rules.login[1]: Muster: error parsing regexp: missing closing ): `(`"},
      {"login may hold a result and needs none",
       [](json& j) {
         j["rules"] = {{"login", {{{"get", "u"}}, {{"result", {{"url", "x"}}}}}},
                       {"resolve", {{{"result", {{"url", "x"}}}}}}};
       },
       "<nil>"},
      {"with other problems",
       [&](json& j) {
         // The rules add their one problem between accounts and run, while the problems of the
         // other fields are all listed.
         j["version"] = "1";
         j["accounts"] = "none";
         j["rules"] = {{"resolve", {{{"wait", "1"}}}}};
         j["run"] = {{"x", {"y"}}};
       },
       R"(version: Form 1.2.3; accounts: "", "login" oder "apikey"; rules.resolve braucht einen result-Schritt; )"
       "run gehört nur zu type process"},
  });
}

// Builds steps directly, without JSON or validation, and asks for the name of their action. No
// action and several actions give the same empty string, so a caller cannot tell the two apart by
// it.
TEST(StepKind, ExactlyOneAction) {
  // Applies a lambda to a fresh Step and returns the result, so that a table row can set just the
  // members it is about.
  auto with = [](auto set) {
    Step s;
    set(s);
    return s;
  };
  struct Case {
    Step step;
    std::string want;
  } cases[] = {
      {Step{}, ""},
      {with([](Step& s) { s.Get = "u"; }), "get"},
      {with([](Step& s) { s.Post = "u"; }), "post"},
      {with([](Step& s) { s.Match = "m"; }), "match"},
      {with([](Step& s) { s.Fail = "f"; }), "fail"},
      {with([](Step& s) { s.Browser = "b"; }), "browser"},
      {with([](Step& s) { s.Wait = "3"; }), "wait"},
      {with([](Step& s) {
         s.Extract = {{"a", "b"}};
       }),
       "extract"},
      {with([](Step& s) {
         s.Set = {{"a", ""}};
       }),
       "set"},
      {with([](Step& s) { s.Result.emplace(); }), "result"},
      {with([](Step& s) {
         // Empty maps are no actions, unlike the Result in the row above, which counts as soon as
         // it exists, even with no member set.
         s.Extract = {};
         s.Set = {};
       }),
       ""},
      // Modifiers are no actions.
      {with([](Step& s) {
         s.If = "account";
         s.Form = "f";
         s.Fields = {{"a", "b"}};
         s.JSON = {{"a", 1.0}};
         s.Headers = {{"a", "b"}};
         s.Follow = true;
         s.In = "x";
         s.Optional = true;
         s.Error = "e";
       }),
       ""},
      {with([](Step& s) {
         s.Get = "u";
         s.Result.emplace();
       }),
       ""},
      {with([](Step& s) {
         s.Wait = "1";
         s.Set = {{"a", "b"}};
         s.Browser = "x";
       }),
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.step.kind(), c.want) << c.want;
}

// Calls the rules check without a Manifest around it. An empty resolve list is then reported as
// lacking a result step; the text "rules.resolve fehlt" from the tests above comes from
// Manifest::Validate.
TEST(RulesValidate, DirectCall) {
  Rules r;
  EXPECT_EQ(platform::ErrorText(r.validate()), "rules.resolve braucht einen result-Schritt");
  // Steps 0 and 1 get an action and step 2 stays empty, so the problem names position 2. The
  // missing result in resolve stays hidden behind it.
  r.Login.resize(3);
  r.Login[0].Get = "u";
  r.Login[1].Get = "u";
  EXPECT_EQ(platform::ErrorText(r.validate()),
            "rules.login[2]: genau eine Aktion pro Schritt (get, post, match, fail, browser, wait, extract, set, "
            "result)");
  r.Login.pop_back();
  r.Resolve.resize(1);
  // The url has to be set, because a result with neither url nor each is a problem of its own.
  // With the empty login step removed, nothing is left to report.
  r.Resolve[0].Result.emplace().URL = "x";
  EXPECT_EQ(platform::ErrorText(r.validate()), "<nil>");
}

}  // namespace
}  // namespace plugins::manifest
