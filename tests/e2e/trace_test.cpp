// The trace folder of kxplugin test (KXPLUGIN_TRACE): what a run leaves in
// it, for both plugin kinds, passing and failing, and what it keeps out.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cctype>
#include <fstream>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "tests/e2e/files.h"
#include "tests/e2e/run.h"

namespace e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each secret goes both to the hoster at start and to the tool as an option, and a test later
// searches the whole trace folder for it. The values must be unusual, so that a hit in the folder
// can only mean a leak.
const std::string kPass = "Pw-7a1f9c";
const std::string kKey = "Key-3e8d02";

// Reads one JSON value per line. A line that does not parse throws, which gtest reports as a
// failure of the calling test. A file that cannot be opened gives an empty vector, so callers that
// index the result check its size or contents first where that matters.
std::vector<json> jsonLines(const std::string& path) {
  std::vector<json> out;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// The members HAR 1.2 requires, with their types; the custom ones start with "_".
void checkHAR(const json& har) {
  // Adds this label to each failure message raised until the function returns, since the checks
  // below are shared by several tests.
  SCOPED_TRACE("HAR structure");
  ASSERT_TRUE(har.is_object());
  // at() throws when a member is missing, so a required member needs no separate check. Optional
  // members are tested with contains() first, because operator[] on a const json must not be given
  // an absent key.
  const json& log = har.at("log");
  EXPECT_EQ(log.at("version"), "1.2");
  EXPECT_TRUE(log.at("creator").at("name").is_string());
  EXPECT_TRUE(log.at("creator").at("version").is_string());
  // The page list may be absent; the empty array then makes the loop run zero times.
  for (const json& p : log.value("pages", json::array())) {
    EXPECT_TRUE(p.at("startedDateTime").is_string());
    EXPECT_TRUE(p.at("id").is_string());
    EXPECT_TRUE(p.at("title").is_string());
    EXPECT_TRUE(p.at("pageTimings").is_object());
  }
  // "2026-01-02T03:04:05.678Z"; std::regex is avoided (GCC 12's sanitizer builds warn inside it).
  const auto iso = [](const std::string& s) {
    // A 'd' stands for one digit and every other character for itself, 24 characters in all. Only
    // the shape is compared, not whether the date exists in the calendar.
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (s.size() != shape.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      // The conditional picks the test by the shape's character: at index 0 (a 'd') it asks for a
      // digit, at index 4 for exactly '-'. The cast is needed because isdigit is undefined for
      // negative char values.
      if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
    }
    return true;
  };
  // Checks a list of name/value objects, the form shared by cookies, headers, query and form
  // fields. The ASSERT leaves only this lambda, so checkHAR goes on with the rest of the entry.
  // The flag adds the httpOnly check, which applies to cookies alone.
  const auto pairs = [](const json& list, bool cookies) {
    ASSERT_TRUE(list.is_array());
    for (const json& p : list) {
      EXPECT_TRUE(p.at("name").is_string());
      EXPECT_TRUE(p.at("value").is_string());
      if (cookies && p.contains("httpOnly")) {
        EXPECT_TRUE(p["httpOnly"].is_boolean());
      }
    }
  };
  for (const json& e : log.at("entries")) {
    EXPECT_TRUE(iso(e.at("startedDateTime").get<std::string>())) << e["startedDateTime"];
    EXPECT_TRUE(e.at("time").is_number());
    const json& rq = e.at("request");
    for (const char* k : {"method", "url", "httpVersion"}) EXPECT_TRUE(rq.at(k).is_string()) << k;
    pairs(rq.at("cookies"), true);
    pairs(rq.at("headers"), false);
    pairs(rq.at("queryString"), false);
    EXPECT_TRUE(rq.at("headersSize").is_number_integer());
    EXPECT_TRUE(rq.at("bodySize").is_number_integer());
    // A body is optional, but once present it needs a type and at least one of raw text or parsed
    // fields.
    if (rq.contains("postData")) {
      EXPECT_TRUE(rq["postData"].at("mimeType").is_string());
      EXPECT_TRUE(rq["postData"].contains("text") || rq["postData"].contains("params"));
      if (rq["postData"].contains("params")) {
        pairs(rq["postData"]["params"], false);
      }
    }
    const json& rs = e.at("response");
    EXPECT_TRUE(rs.at("status").is_number_integer());
    for (const char* k : {"statusText", "httpVersion", "redirectURL"}) EXPECT_TRUE(rs.at(k).is_string()) << k;
    pairs(rs.at("cookies"), true);
    pairs(rs.at("headers"), false);
    EXPECT_TRUE(rs.at("content").at("size").is_number_integer());
    EXPECT_TRUE(rs.at("content").at("mimeType").is_string());
    if (rs["content"].contains("encoding")) {
      EXPECT_EQ(rs["content"]["encoding"], "base64");
    }
    EXPECT_TRUE(rs.at("headersSize").is_number_integer());
    EXPECT_TRUE(rs.at("bodySize").is_number_integer());
    EXPECT_TRUE(e.at("cache").is_object());
    const json& t = e.at("timings");
    // These three phases are required and cannot be negative. The four below may be left out, or
    // be -1 for a phase that does not apply, as when a connection is reused.
    for (const char* k : {"send", "wait", "receive"}) EXPECT_GE(t.at(k).get<double>(), 0) << k;
    for (const char* k : {"blocked", "dns", "connect", "ssl"}) {
      if (t.contains(k)) {
        EXPECT_GE(t[k].get<double>(), -1) << k;
      }
    }
    // Refuses members that HAR does not define unless they carry the underscore, so "_step" and
    // "_requestId", which the tests below read, pass while "step" would fail.
    for (const auto& [k, v] : e.items()) {
      static const std::set<std::string> known = {"pageref",    "startedDateTime", "time",    "request",
                                                  "response",   "cache",           "timings", "serverIPAddress",
                                                  "connection", "comment"};
      EXPECT_TRUE(known.contains(k) || k.starts_with("_")) << k;
    }
  }
}

// Every file of the folder, for the secrets check.
std::string everything(const std::string& dir) {
  // Joins the direct entries of the folder in no particular order. The newline between files keeps
  // the end of one and the start of the next from forming a false match.
  std::string all;
  for (const auto& e : fs::directory_iterator(dir)) all += Slurp(e.path().string()) + "\n";
  return all;
}

// Fixture that starts one hoster for the whole suite and keeps its base address. Tests share only
// that server and address; each writes its trace below its own TempDir, so they do not depend on
// each other's order.
class Trace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hoster_ =
        new Background({Program("kx-example-hoster"), "-wait", "0", "-user", "demo", "-pass", kPass, "-apikey", kKey});
    // The server's first output line is its base address. It must be read before any test calls
    // link(), which puts it in front of "/f/<id>".
    base_ = hoster_->firstLine();
  }
  static void TearDownTestSuite() { delete hoster_; }
  static std::string link(const std::string& id) { return base_ + "/f/" + id; }
  // Runs the tool with the trace folder set through the environment and a German locale. Tests
  // that need another language call Kxplugin directly.
  static Output traced(const std::string& dir, std::vector<std::string> args, const Interrupt& i = {}) {
    return Kxplugin(args, "de_DE.UTF-8", "", {"KXPLUGIN_TRACE=" + dir}, i);
  }

  static inline Background* hoster_ = nullptr;
  static inline std::string base_;
};

// Follows a rules plugin through login, redirect and file page, then checks the same run from
// three sides: the HTTP traffic, the result and the steps. The trace folder is two levels below an
// existing one, so the tool has to create the parents too.
TEST_F(Trace, RulesLoginRedirectAndCookies) {
  TempDir d;
  const std::string dir = d.path + "/nested/trace";
  const auto o = traced(dir, {"test", kRules, link("key42"), "-user", "demo", "-pass", kPass});
  ASSERT_EQ(o.status, 0) << o.err;
  // Compares the complete listing, so an extra file fails as well; messages.jsonl, which the
  // process plugin's run leaves, must not appear here.
  EXPECT_EQ(Listing(dir), ".kxplugin-trace report.html result.json steps.jsonl trace.har ");

  const json har = json::parse(Slurp(dir + "/trace.har"));
  checkHAR(har);
  std::vector<std::string> hops;
  for (const json& e : har["log"]["entries"]) {
    // Flattens an entry to "list step method path status". Cutting off base_ leaves only the path,
    // so the expected text does not depend on where the server listens.
    hops.push_back(e["_step"]["list"].get<std::string>() + " " + std::to_string(e["_step"]["step"].get<int>()) + " " +
                   e["request"]["method"].get<std::string>() + " " +
                   e["request"]["url"].get<std::string>().substr(base_.size()) + " " +
                   std::to_string(e["response"]["status"].get<int>()));
  }
  // The login's POST answers with a redirect, which is a hop of its own.
  EXPECT_EQ(hops, (std::vector<std::string>{"login 1 GET /login 200", "login 2 POST /login 302",
                                            "login 2 GET /account 200", "resolve 1 GET /f/key42 200"}));
  const auto& entries = har["log"]["entries"];
  // Entry 1 is the login's POST, whose response sets the cookie; entries 2 and 3 are the requests
  // after it and must send it back.
  EXPECT_EQ(entries[1]["response"]["cookies"][0]["name"], "session");
  EXPECT_TRUE(entries[1]["response"]["cookies"][0]["httpOnly"].get<bool>());
  EXPECT_TRUE(entries[1]["response"]["cookies"][0]["value"].get<std::string>().starts_with("KX-SECRET("));
  for (const size_t i : {2, 3}) EXPECT_EQ(entries[i]["request"]["cookies"][0]["name"], "session") << i;
  // Searches the headers as one serialized string, so their order does not matter.
  EXPECT_EQ(entries[2]["request"]["headers"].dump().find(base_ + "/login") != std::string::npos, true);  // Referer
  json params = entries[1]["request"]["postData"]["params"];
  // Arrays compare in order, so "pass" has to come before "user"; the order of the keys inside
  // each object is irrelevant. The user name stays readable while the password is masked.
  EXPECT_EQ(params, json::parse(R"([{"name":"pass","value":"KX-SECRET"},{"name":"user","value":"demo"}])"));

  const json result = json::parse(Slurp(dir + "/result.json"));
  EXPECT_EQ(result["outcome"], "links");
  EXPECT_EQ(result["status"], 0);
  EXPECT_EQ(result["plugin"]["type"], "rules");
  ASSERT_EQ(result["links"].size(), 1u);
  // Only presence is required here: a member whose value is null still counts.
  for (const char* k : {"url", "name", "size", "headers", "hoster", "via", "maxConns", "external", "source", "package",
                        "oneShot", "megaKey"}) {
    EXPECT_TRUE(result["links"][0].contains(k)) << k;
  }
  EXPECT_EQ(result["links"][0]["maxConns"], 4);
  EXPECT_TRUE(result["error"].is_null());

  const auto steps = jsonLines(dir + "/steps.jsonl");
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps[0]["list"], "login");
  EXPECT_EQ(steps[0]["engine"]["seg1"], "key42");
  EXPECT_EQ(steps[0]["engine"]["pass"], "KX-SECRET");
  std::string visited;
  for (const json& s : steps) {
    // Writes the list's first letter, the step number and a "-" if the step did not run: login
    // step 3 gives "l3 ", the skipped resolve step 8 gives "r8- ".
    visited += s["list"].get<std::string>()[0] + std::to_string(s["step"].get<int>()) +
               (s["ran"].get<bool>() ? "" : "-") + " ";
  }
  // Logged in, the file page carries the link at once: the free road is skipped.
  EXPECT_EQ(visited, "l1 l2 l3 r1 r2 r3 r4 r5 r6 r7 r8- r9- r10- r11- r12- r13 r14 ");
  // Three login steps come first, so resolve step n sits at index n + 2: index 10 is r8, the first
  // skipped step, and index 16 is r14, the last, which yields the link.
  EXPECT_EQ(steps[10]["if"], "!var:direct");
  EXPECT_EQ(steps[10]["held"]["name"], "direct");
  EXPECT_EQ(steps[16]["links"].size(), 1u);

  const std::string all = everything(dir);
  EXPECT_EQ(all.find(kPass), std::string::npos);
  // Looks at each "session=" in the folder: 8 is the length of that text and 9 the length of
  // "KX-SECRET", so the value must begin with the mask wherever the cookie was written.
  for (size_t at = all.find("session="); at != std::string::npos; at = all.find("session=", at + 1)) {
    EXPECT_EQ(all.compare(at + 8, 9, "KX-SECRET"), 0) << all.substr(at, 40);
  }
}

TEST_F(Trace, SpindoraMessagesAndKey) {
  TempDir d;
  const auto o = traced(d.path, {"test", kSpindora, link("key42"), "-apikey", kKey});
  ASSERT_EQ(o.status, 0) << o.err;
  checkHAR(json::parse(Slurp(d.path + "/trace.har")));
  const json har = json::parse(Slurp(d.path + "/trace.har"));
  ASSERT_EQ(har["log"]["entries"].size(), 1u);
  const json& e = har["log"]["entries"][0];
  EXPECT_TRUE(e.contains("_requestId"));
  // The scheme word stays readable and only the key behind it is masked.
  EXPECT_NE(e["request"]["headers"].dump().find("Bearer KX-SECRET"), std::string::npos);

  const auto lines = jsonLines(d.path + "/messages.jsonl");
  std::string kinds;
  for (const json& l : lines) {
    // Joins kind, direction and method with colons and leaves out what a line lacks: a request
    // gives "message:out:hello ", a reply without a method just "message:in ".
    kinds += l["kind"].get<std::string>() + (l.contains("dir") ? ":" + l["dir"].get<std::string>() : "") +
             (l.contains("method") ? ":" + l["method"].get<std::string>() : "") + " ";
  }
  EXPECT_EQ(kinds,
            "start message:out:hello message:in message:out:resolve message:in:http message:out message:in "
            "message:out:shutdown end ");
  // An exact comparison, so any further environment variable in the start line would fail.
  EXPECT_EQ(lines[0]["env"], json::parse(R"({"KESTRIX_PLUGIN":"1","KESTRIX_PROTOCOL":"1"})"));
  EXPECT_EQ(lines.back()["by"], "shutdown");
  EXPECT_EQ(lines.back()["exit"], "<nil>");
  EXPECT_EQ(lines[4]["id"], e["_requestId"]);
  // Times may be equal but must not run backwards.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_GE(lines[i]["t"].get<double>(), lines[i - 1]["t"].get<double>());
  EXPECT_EQ(everything(d.path).find(kKey), std::string::npos);
}

// Provokes one failure per plugin kind: a rules plugin is reported by its step, a process plugin
// by its error code.
TEST_F(Trace, FailuresNameTheirStepOrCode) {
  TempDir d;
  std::string manifest = Slurp(kRules + "/plugin.json");
  const std::string good = R"(<h1 class=\"name\">)";
  // Stops here if the sample manifest no longer holds the pattern; replace() with npos as position
  // would throw. The pattern has escaped quotes because it is searched in the JSON source, not in
  // the parsed value.
  ASSERT_NE(manifest.find(good), std::string::npos);
  manifest.replace(manifest.find(good), good.size(), R"(<h1 class=\"title\">)");
  d.Write("broken/plugin.json", manifest);

  // The text as printed follows the interface language; the German one stays.
  // (A Windows session speaks one language only: see Speaks.)
  const bool de = Speaks("de_DE.UTF-8");
  // Prefers German here, while the second run below prefers English, so a system that speaks both
  // has both translations of "text" checked, against a "german" member that stays the same.
  auto o = Kxplugin({"test", d.path + "/broken", link("abc123")}, de ? "de_DE.UTF-8" : "en_US.UTF-8", "",
                    {"KXPLUGIN_TRACE=" + d.path + "/r"});
  EXPECT_EQ(o.status, 1);
  json result = json::parse(Slurp(d.path + "/r/result.json"));
  EXPECT_EQ(result["outcome"], "error");
  EXPECT_EQ(result["status"], 1);
  EXPECT_EQ(result["error"]["german"], "Schritt 5: Muster nicht gefunden");
  EXPECT_EQ(result["error"]["text"], de ? "Schritt 5: Muster nicht gefunden" : "Step 5: pattern not found");
  EXPECT_EQ(result["error"]["step"], json::parse(R"({"list":"resolve","step":5,"kind":"match"})"));
  const auto steps = jsonLines(d.path + "/r/steps.jsonl");
  // The record ends with the step that failed, so the last line carries the error and the details
  // of the match.
  EXPECT_EQ(steps.back()["error"], "Schritt 5: Muster nicht gefunden");
  EXPECT_EQ(steps.back()["match"]["matched"], false);
  EXPECT_EQ(steps.back()["match"]["inputHar"], 0);

  const bool en = Speaks("en_US.UTF-8");
  o = Kxplugin({"test", kSpindora, link("gone1")}, en ? "en_US.UTF-8" : "de_DE.UTF-8", "",
               {"KXPLUGIN_TRACE=" + d.path + "/s"});
  EXPECT_EQ(o.status, 1);
  result = json::parse(Slurp(d.path + "/s/result.json"));
  EXPECT_EQ(result["error"]["german"], "Datei existiert nicht mehr");
  EXPECT_EQ(result["error"]["text"], en ? "File no longer exists" : "Datei existiert nicht mehr");
  EXPECT_EQ(result["error"]["rpcCode"], "not_found");
}

TEST_F(Trace, UnsetVariableIsAFinding) {
  TempDir d;
  // {orgin} has no value and expands to nothing, so "{orgin}/f/abc123" becomes "/f/abc123" and
  // step 1 fails on an invalid address. The finding has to name the variable behind it, which the
  // error text alone does not.
  d.Write("p/plugin.json", R"({"id":"tippfehler","name":"Tippfehler","version":"1.0.0","author":"A","type":"rules",
    "domains":["t.example"],"rules":{"resolve":[{"get":"{orgin}/f/abc123"},{"result":{"url":"{url}"}}]}})");
  const auto o = traced(d.path + "/t", {"test", d.path + "/p", link("abc123")});
  EXPECT_EQ(o.status, 1);
  const json result = json::parse(Slurp(d.path + "/t/result.json"));
  ASSERT_EQ(result["findings"].size(), 1u);
  EXPECT_EQ(result["findings"][0]["kind"], "unset-variable");
  EXPECT_EQ(result["findings"][0]["name"], "orgin");
  EXPECT_EQ(result["findings"][0]["step"], 1);
  EXPECT_EQ(result["error"]["german"], "Schritt 1: ungültige Adresse \"/f/abc123\"");
}

TEST_F(Trace, FolderThatIsNoTraceIsRefusedBeforeTheRun) {
  TempDir d;
  // A folder with somebody's file in it must be left exactly as it was, which the listing at the
  // end of this part confirms.
  d.Write("mine/notes.txt", "keep");
  const auto o = traced(d.path + "/mine", {"test", kRules, link("abc123")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");  // no timing line: nothing ran
  EXPECT_NE(o.err.find("KXPLUGIN_TRACE"), std::string::npos) << o.err;
  EXPECT_EQ(Listing(d.path + "/mine"), "notes.txt ");

  // An earlier trace is taken again.
  ASSERT_EQ(traced(d.path + "/again", {"test", kRules, link("abc123")}).status, 0);
  // The first run succeeds and the second fails on purpose: "error" in result.json then shows that
  // the second run replaced the earlier result.
  ASSERT_EQ(traced(d.path + "/again", {"test", kRules, link("gone1")}).status, 1);
  EXPECT_EQ(json::parse(Slurp(d.path + "/again/result.json"))["outcome"], "error");
}

TEST_F(Trace, InterruptedRunLeavesAReadableTrace) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no signals to send to the tool";
#else
  TempDir d;
  d.Write("p/plugin.json", R"({"id":"warten","name":"Warten","version":"1.0.0","author":"A","type":"rules",
    "domains":["w.example"],"rules":{"resolve":[{"get":"{url}"},{"wait":"60"},{"result":{"url":"{url}"}}]}})");
  // The interrupt is tied to the German progress text of the 60 second wait, so it depends on the
  // locale set by traced().
  const auto o = traced(d.path + "/t", {"test", d.path + "/p", link("abc123"), "-v"}, Interrupt{"warte 60 s", SIGINT});
  // 128 plus the signal number, 2 for SIGINT, as shells report it.
  EXPECT_EQ(o.status, 130);
  checkHAR(json::parse(Slurp(d.path + "/t/trace.har")));
  const json result = json::parse(Slurp(d.path + "/t/result.json"));
  EXPECT_EQ(result["outcome"], "interrupted");
  EXPECT_EQ(result["signal"], SIGINT);
  const auto steps = jsonLines(d.path + "/t/steps.jsonl");
  // The wait that was cut short is recorded, and the result step after it was not reached.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1]["kind"], "wait");
  EXPECT_EQ(steps[1]["wait"], "60");
#endif
}

// The report as a browser shows it: the DOM after its script ran, from
// Debian's chromium without a display. The page forbids itself every request
// (its own Content-Security-Policy) and lists anything blocked, and every
// script error, in #errors.
[[maybe_unused]] std::string renderedReport(const std::string& dir) {
  // Serves as both home and profile, so the browser neither reads nor changes the user's settings.
  // It must outlive the Run call below.
  TempDir profile;
  std::vector<std::string> argv = {"/usr/bin/chromium",
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.path};
#ifndef _WIN32
  // Chromium refuses to start as root with its sandbox on, which is the usual case in a container.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
#endif
  argv.push_back("--dump-dom");
  argv.push_back("file://" + dir + "/report.html");
  const auto o = Run(argv, {"HOME=" + profile.path});
  // Does not stop on a failure: the output is returned anyway and the caller's checks add their
  // own messages.
  EXPECT_EQ(o.status, 0) << o.err;
  return o.out;
}

TEST_F(Trace, ReportRendersInABrowser) {
#ifdef _WIN32
  GTEST_SKIP() << "the report is looked at with Linux's chromium";
#else
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "needs /usr/bin/chromium (Debian package chromium)";
  TempDir d;
  std::string manifest = Slurp(kRules + "/plugin.json");
  const std::string good = R"(<h1 class=\"name\">)";
  manifest.replace(manifest.find(good), good.size(), R"(<h1 class=\"title\">)");
  d.Write("broken/plugin.json", manifest);
  // Makes three traces for the report: a rules plugin that fails at a step, one that succeeds, and
  // a process plugin that fails with a code.
  ASSERT_EQ(traced(d.path + "/fail", {"test", d.path + "/broken", link("abc123")}).status, 1);
  ASSERT_EQ(traced(d.path + "/pass", {"test", kRules, link("abc123")}).status, 0);
  ASSERT_EQ(traced(d.path + "/spin", {"test", kSpindora, link("gone1")}).status, 1);

  // Has to pass before the content checks mean much: the script marks the page when it is done,
  // and the error box must still be both empty and hidden. The serialized DOM writes the bare
  // attribute as hidden="". A failure prints only the first 4000 characters.
  const auto clean = [](const std::string& dom) {
    EXPECT_NE(dom.find("data-ready=\"1\""), std::string::npos) << "the script did not finish";
    EXPECT_NE(dom.find("<div id=\"errors\" hidden=\"\"></div>"), std::string::npos) << dom.substr(0, 4000);
  };
  std::string dom = renderedReport(d.path + "/fail");
  clean(dom);
  EXPECT_NE(dom.find("id=\"failing\""), std::string::npos);
  EXPECT_NE(dom.find("resolve step 5: match"), std::string::npos);
  EXPECT_NE(dom.find("Schritt 5: Muster nicht gefunden"), std::string::npos);
  // Serialized text has its angle brackets escaped but keeps its quotes, hence this mix in the
  // searched string.
  EXPECT_NE(dom.find("&lt;h1 class=\"title\"&gt;"), std::string::npos);  // the pattern
  // The page it ran on, marked as the one the pattern missed.
  EXPECT_NE(dom.find("<pre data-page=\"1\" class=\"nomatch\">&lt;!DOCTYPE html&gt;"), std::string::npos);

  dom = renderedReport(d.path + "/pass");
  clean(dom);
  // A successful match is shown as a highlight around the text it found in the page.
  EXPECT_NE(dom.find("<mark id=\"hl\">href=\"/dl/abc123/beispiel.bin\"</mark>"), std::string::npos);

  dom = renderedReport(d.path + "/spin");
  clean(dom);
  // The process plugin has no failing step, yet its report must still mark a failing place and
  // show both code and message.
  EXPECT_NE(dom.find("id=\"failing\""), std::string::npos);
  EXPECT_NE(dom.find("not_found"), std::string::npos);
  EXPECT_NE(dom.find("Datei existiert nicht mehr"), std::string::npos);
#endif
}

}  // namespace
}  // namespace e2e
