// Replays of recorded runs (KXPLUGIN_REPLAY): the cases shipped beside the
// sample plugins, offline, and what a replay says when the recording and
// the plugin part ways.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/e2e/files.h"
#include "tests/e2e/run.h"

namespace e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Every proxy a transport could use points at a port nobody listens on: a
// replay that opened a connection would fail.
const std::vector<std::string> kNoNetwork = {"http_proxy=http://127.0.0.1:1",
                                             "https_proxy=http://127.0.0.1:1",
                                             "HTTP_PROXY=http://127.0.0.1:1",
                                             "HTTPS_PROXY=http://127.0.0.1:1",
                                             "ALL_PROXY=http://127.0.0.1:1",
                                             "all_proxy=http://127.0.0.1:1",
                                             "NO_PROXY=",
                                             "no_proxy="};

// Splits at runs of white space and knows no quoting, so an argument in a case's args file cannot
// contain a space.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Takes the list by value, so the added proxy settings do not reach the caller's copy.
std::vector<std::string> withEnv(std::vector<std::string> env) {
  env.insert(env.end(), kNoNetwork.begin(), kNoNetwork.end());
  return env;
}

// Replays `caseDir` with `plugin` and the case's own arguments.
Output replay(const std::string& plugin, const std::string& caseDir, const std::vector<std::string>& env = {},
              const std::string& lang = "de_DE.UTF-8") {
  std::vector<std::string> args = {"test", plugin};
  // What the args file lists follows the plugin on the command line.
  for (auto& w : words(Slurp(caseDir + "/args"))) args.push_back(w);
  auto all = withEnv(env);
  all.push_back("KXPLUGIN_REPLAY=" + caseDir);
  return Kxplugin(args, lang, "", all);
}

// A copy of a shipped case with `from` replaced by `to` in its trace.har.
std::string changedCopy(const TempDir& tmp, const std::string& caseDir, const std::string& from,
                        const std::string& to) {
  // The name is fixed and copy_file throws when its target exists, so each TempDir can take one
  // changed copy.
  const std::string dir = tmp.path + "/case";
  fs::create_directories(dir);
  for (const char* f : {"trace.har", "result.json", "args"}) fs::copy_file(caseDir + "/" + f, dir + "/" + f);
  std::string har = Slurp(dir + "/trace.har");
  const auto at = har.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Only the first match is replaced. Without a match the test is marked failed and the copy stays
  // as shipped.
  if (at != std::string::npos) har.replace(at, from.size(), to);
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // replay reads it.
  std::ofstream(dir + "/trace.har", std::ios::binary | std::ios::trunc) << har;
  return dir;
}

TEST(Replay, ShippedCasesReplayOfflineAsRecorded) {
  int cases = 0;
  for (const std::string& plugin : {kRules, SpindoraDir()}) {
    // SpindoraDir() is what gets run, but its recorded cases are read from the source tree.
    const std::string source = plugin == kRules ? kRules : SourceDir() + "/sdk/beispiele/spindora";
    for (const auto& c : fs::directory_iterator(source + "/.kxtests")) {
      SCOPED_TRACE(c.path().string());
      ++cases;
      // Indexing a const json with a missing key is undefined, so each result.json needs "status"
      // and "links".
      const json recorded = json::parse(Slurp(c.path().string() + "/result.json"));
      const auto o = replay(plugin, c.path().string());
      // Compared with the recorded status rather than 0, so a case recorded as a failure can pass
      // as well.
      EXPECT_EQ(o.status, recorded["status"]) << o.out << o.err;
      // The German word for a deviation, which fits because replay runs in German unless told
      // otherwise.
      EXPECT_EQ(o.err.find("Abweichung"), std::string::npos) << o.err;
      for (const auto& l : recorded["links"]) EXPECT_NE(o.out.find(l["url"].get<std::string>()), std::string::npos);
    }
  }
  // Keeps the test from passing when the folders hold no cases.
  EXPECT_GE(cases, 2);
}

TEST(Replay, ChangesShowWhereTheyHitAndWhatDiffers) {
  const std::string freeLink = kRules + "/.kxtests/free-link";
  struct Case {
    const char* name;
    std::string from, to;
    std::vector<std::string> want;  // in standard error, in this order
  };
  // The backslashes before quotes are literal: page text sits inside JSON strings in trace.har. In
  // the last case method and url are fields of the recording itself, so their quotes are plain;
  // the plugin still posts to /free, which the recording then lacks.
  const Case cases[] = {
      {"the file page renamed its heading",
       R"(<h1 class=\"name\">)",
       R"(<h1 class=\"title\">)",
       {"Fehler: Schritt 5: Muster nicht gefunden",
        "Abweichung von der Aufzeichnung:", "  Status: aufgezeichnet 0, jetzt 1", "  Links: aufgezeichnet 1, jetzt 0",
        R"(  Fehler: aufgezeichnet null, jetzt "Schritt 5: Muster nicht gefunden")"}},
      {"the ticket link moved",
       "go?ticket=",
       "weiter?ticket=",
       {"Fehler: Schritt 10: Muster nicht gefunden", "Abweichung von der Aufzeichnung:"}},
      {"the file is bigger now",
       R"(data-size=\"1048576\")",
       R"(data-size=\"1048577\")",
       {"Abweichung von der Aufzeichnung:", "  Link 1 size: aufgezeichnet 1048576, jetzt 1048577"}},
      {"the free form posts elsewhere",
       R"("method":"POST","url":"http://beispiel-hoster.example/f/abc123/free")",
       R"("method":"POST","url":"http://beispiel-hoster.example/f/abc123/gratis")",
       {R"(Fehler: Schritt 8: Post "http://beispiel-hoster.example/f/abc123/free": nicht in der Aufzeichnung: POST http://beispiel-hoster.example/f/abc123/free)",
        "Abweichung von der Aufzeichnung:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    const auto o = replay(kRules, changedCopy(tmp, freeLink, c.from, c.to));
    // Status 1 also for the changed size, where the run still finds its link: a deviation alone is
    // enough.
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    // Each search starts behind the previous hit, which enforces the order; text that is missing
    // leaves the position alone, so later entries are still looked for.
    size_t at = 0;
    for (const auto& w : c.want) {
      const auto found = o.err.find(w, at);
      EXPECT_NE(found, std::string::npos) << w << "\nin:\n" << o.err;
      if (found != std::string::npos) at = found + w.size();
    }
  }
}

TEST(Replay, CountdownsDoNotSleepAndANewTraceIsWritten) {
  // Live this page waits 75 seconds, the longest a wait may be.
  const TempDir tmp;
  // Turns the page's wait of 2 seconds into 75 without touching the plugin.
  const std::string dir = changedCopy(tmp, kRules + "/.kxtests/free-link", R"(data-wait=\"2\")", R"(data-wait=\"75\")");
  const std::string again = tmp.path + "/again";
  const auto o = replay(kRules, dir, {"KXPLUGIN_TRACE=" + again});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const json result = json::parse(Slurp(again + "/result.json"));
  EXPECT_EQ(result["status"], 0);
  EXPECT_LT(result["elapsedMs"].get<int64_t>(), 75000);  // it did not wait the page's countdown
  // A short run could also mean the wait was skipped, so the new trace must show a wait step that
  // ran.
  bool waited = false;
  std::ifstream steps(again + "/steps.jsonl");
  // One JSON value per line. If the file is missing, the loop does not run and the check on waited
  // fails.
  for (std::string line; std::getline(steps, line);) {
    const json s = json::parse(line);
    if (s["kind"] == "wait" && s["ran"] == true) waited = true;
  }
  EXPECT_TRUE(waited);
  // The dead proxy's address is a setting of this test and must not show up in the new recording.
  EXPECT_EQ(Slurp(again + "/trace.har").find("127.0.0.1:1"), std::string::npos);
}

TEST(Replay, AnotherAccountReplaysAndItsSecretsStayOut) {
  const TempDir tmp;
  const std::string again = tmp.path + "/again";
  // Spelt out here instead of read from the case's args, so the test knows which password to
  // search for.
  std::vector<std::string> args = {"test",  kRules,       "http://beispiel-hoster.example/f/key42", "-user", "demo",
                                   "-pass", "Pw-other-77"};
  auto env = withEnv({"KXPLUGIN_REPLAY=" + kRules + "/.kxtests/account", "KXPLUGIN_TRACE=" + again});
  const auto o = Kxplugin(args, "de_DE.UTF-8", "", env);
  // Must stop here on failure: directory_iterator throws if the trace folder was not written.
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  for (const auto& f : fs::directory_iterator(again)) {
    EXPECT_EQ(Slurp(f.path().string()).find("Pw-other-77"), std::string::npos) << f.path();
  }
}

TEST(Replay, BadRecordingsAreRefusedBeforeTheRun) {
  const TempDir tmp;
  tmp.Write("not-har.har", "<html></html>");
  tmp.Write("cut.har", R"({"log": {"version": "1.2", "entries": [{"request": )");
  // Valid JSON in a folder, unlike the two files above, so the version check is what must refuse
  // it.
  tmp.Write("v3/trace.har", R"({"log": {"version": "3.0", "entries": []}})");
  struct Case {
    std::string path, lang, want;
  };
  const Case cases[] = {
      {tmp.path + "/nothing", "de_DE.UTF-8", "Fehler: Aufzeichnung fehlt: " + tmp.path + "/nothing"},
      {tmp.path + "/nothing", "en_US.UTF-8", "Error: recording missing: " + tmp.path + "/nothing"},
      {tmp.path + "/not-har.har", "de_DE.UTF-8", "Fehler: Aufzeichnung ist kein HAR-Dokument: "},
      {tmp.path + "/cut.har", "de_DE.UTF-8", "Fehler: Aufzeichnung ist beschädigt: "},
      {tmp.path + "/cut.har", "en_US.UTF-8", "Error: recording is damaged: "},
      {tmp.path + "/v3", "de_DE.UTF-8", "Fehler: Aufzeichnung hat eine unbekannte HAR-Version: "},
  };
  for (const auto& c : cases) {
    // Not a break, because the languages are mixed and the next case may still run.
    if (!Speaks(c.lang)) continue;
    SCOPED_TRACE(c.path + " " + c.lang);
    const std::string trace = tmp.path + "/trace-out";
    const auto o = Kxplugin({"test", kRules, "http://beispiel-hoster.example/f/abc123"}, c.lang, "",
                            withEnv({"KXPLUGIN_REPLAY=" + c.path, "KXPLUGIN_TRACE=" + trace}));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");  // the plugin never ran
    EXPECT_NE(o.err.find(c.want), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(trace));
  }
  // A trace into the folder it replays would overwrite the case.
  if (!Speaks("de_DE.UTF-8")) return;
  const std::string caseDir = tmp.path + "/case";
  fs::create_directories(caseDir);
  // No args file is needed, since the command line is given below.
  for (const char* f : {"trace.har", "result.json"})
    fs::copy_file(kRules + "/.kxtests/free-link/" + f, caseDir + "/" + f);
  const auto o = Kxplugin({"test", kRules, "http://beispiel-hoster.example/f/abc123"}, "de_DE.UTF-8", "",
                          withEnv({"KXPLUGIN_REPLAY=" + caseDir, "KXPLUGIN_TRACE=" + caseDir}));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Aufzeichnung und Trace im selben Ordner"), std::string::npos) << o.err;
  // A trace writes a result.json of its own, so an unchanged file shows the case was not
  // overwritten.
  EXPECT_EQ(Slurp(caseDir + "/result.json"), Slurp(kRules + "/.kxtests/free-link/result.json"));
}

TEST(Replay, PackLeavesTheCasesOut) {
  const TempDir tmp;
  ASSERT_EQ(Kxplugin({"pack", kRules, tmp.path + "/r.kxp"}).status, 0);
  const std::string pkg = Slurp(tmp.path + "/r.kxp");
  // A ZIP file stores entry names uncompressed, so a search of the raw bytes finds them although
  // contents are deflated.
  EXPECT_EQ(pkg.find(".kxtests"), std::string::npos);
  EXPECT_EQ(pkg.find("trace.har"), std::string::npos);
}

}  // namespace
}  // namespace e2e
