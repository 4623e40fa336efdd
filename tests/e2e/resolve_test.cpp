// kxplugin test as a plugin author runs it: both plugin kinds against the
// example hoster, from folders and packages, with and without an account,
// every exit status. Every run is also checked for leftovers (run.h).

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/e2e/files.h"
#include "tests/e2e/run.h"

namespace e2e {
namespace {

class Resolve : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hoster_ = new Background({Program("kx-example-hoster"), "-wait", "0"});
    base_ = hoster_->firstLine();
    packages_ = new TempDir;
    ASSERT_EQ(Kxplugin({"pack", kRules, packages_->path + "/regeln.kxp"}).status, 0);
    ASSERT_EQ(Kxplugin({"pack", kSpindora, packages_->path + "/SPINDORA.KXP"}).status, 0);
  }
  static void TearDownTestSuite() {
    delete hoster_;
    delete packages_;
  }
  static std::string link(const std::string& id) { return base_ + "/f/" + id; }
  static std::string package(const std::string& name) { return packages_->path + "/" + name; }

  static inline Background* hoster_ = nullptr;
  static inline TempDir* packages_ = nullptr;
  static inline std::string base_;
};

TEST_F(Resolve, BothKindsFromFoldersAndPackages) {
  const std::string rulesOut = "Beispiel-Hoster (Regeln) 1.0.0, N ms\n";
  const std::string spinOut = "Spindora (Demo) 1.0.0, N ms\n";
  struct Case {
    std::vector<std::string> args;
    std::string lang;
    int status;
    std::string out, err;
  } cases[] = {
      {{"test", kRules, link("abc123")},
       "de_DE.UTF-8",
       0,
       rulesOut + "→ beispiel.bin (1048576 Bytes)\n  " + base_ + "/dl/abc123/beispiel.bin\n",
       ""},
      {{"test", package("regeln.kxp"), link("key42"), "-user", "demo", "-pass", "demo"},
       "de_DE.UTF-8",
       0,
       rulesOut + "→ premium & mehr.zip (2500000 Bytes)\n  " + base_ + "/dl/key42/premium%20%26%20mehr.zip\n",
       ""},
      {{"test", kRules, link("key42"), "-user", "demo", "-pass", "falsch"},
       "en_US.UTF-8",
       1,
       rulesOut,
       "Error: Login: Benutzername oder Passwort falsch\n"},
      {{"test", kRules, link("gone1")}, "de_DE.UTF-8", 1, rulesOut, "Fehler: Datei existiert nicht mehr\n"},
      {{"test", kRules, link("cap7")},
       "de_DE.UTF-8",
       3,
       rulesOut + "→ Browser-Assistent nötig (Captcha oder zu lange Wartezeit)\n",
       ""},
      {{"test", kSpindora, link("abc123")},
       "de_DE.UTF-8",
       0,
       spinOut + "→ beispiel.bin (1048576 Bytes)\n  " + base_ + "/dl/abc123/beispiel.bin\n",
       ""},
      {{"test", package("SPINDORA.KXP"), link("key42"), "-apikey", "geheim"},
       "de_DE.UTF-8",
       0,
       spinOut + "→ premium & mehr.zip (2500000 Bytes)\n  " + base_ + "/dl/key42/premium%20%26%20mehr.zip\n",
       ""},
      {{"test", package("SPINDORA.KXP"), link("key42")}, "en_US.UTF-8", 1, spinOut, "Error: API-Schlüssel ungültig\n"},
      {{"test", kSpindora, link("gone1")}, "en_US.UTF-8", 1, spinOut, "Error: File no longer exists\n"},
      {{"test", package("SPINDORA.KXP"), link("cap7")},
       "en_US.UTF-8",
       3,
       spinOut + "→ browser assistant needed (captcha or waiting time too long)\n",
       ""},
  };
  for (const auto& c : cases) {
    if (!Speaks(c.lang)) continue;
    const auto o = Kxplugin(c.args, c.lang);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(o.status, c.status) << what << "\n" << o.err;
    EXPECT_EQ(StableTiming(o.out), c.out) << what;
    EXPECT_EQ(o.err, c.err) << what;
  }
}

TEST_F(Resolve, VerboseShowsThePluginsLogLines) {
  // "-v" after the link is a flag; before it, it takes the link's place.
  auto o = Kxplugin({"test", kRules, link("abc123"), "-v"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("  · GET " + link("abc123") + " → 200 ("), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("  · warte 0 s\n"), std::string::npos) << o.err;
  o = Kxplugin({"test", kSpindora, link("abc123"), "-v"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("  · gestartet: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("  · http GET " + base_ + "/api/v1/file/abc123 → 200\n"), std::string::npos) << o.err;
  o = Kxplugin({"test", kRules, "-v", link("abc123")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.find("  · "), std::string::npos) << o.err;
}

TEST_F(Resolve, FlagsErrorsAndHelp) {
  auto o = Kxplugin({"test", kRules, link("abc123"), "-verbose"});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(o.err.starts_with("flag provided but not defined: -verbose\nUsage of test:\n")) << o.err;
  EXPECT_EQ(o.out, "");
  o = Kxplugin({"test", kRules, link("abc123"), "-h"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.err.starts_with("Usage of test:\n")) << o.err;
  EXPECT_EQ(o.out, "");
}

TEST_F(Resolve, LoadErrors) {
  TempDir d;
  d.Write("folder.kxp/plugin.json", "{}");
  d.Write("broken/plugin.json", "{");
  struct Case {
    std::string plugin;
    std::string errStart;
  } cases[] = {
      {d.path + "/folder.kxp", "Fehler: " + d.path + "/folder.kxp: "},  // taken for a package
      {d.path + "/none", "Fehler: plugin.json nicht gefunden in " + d.path + "/none\n"},
      {d.path + "/broken", "Fehler: plugin.json: "},
  };
  for (const auto& c : cases) {
    const auto o = Kxplugin({"test", c.plugin, link("abc123")});
    EXPECT_EQ(o.status, 1) << c.plugin;
    EXPECT_TRUE(o.err.starts_with(c.errStart)) << o.err;
    EXPECT_EQ(o.out, "") << c.plugin;
  }
}

// A plugin that answers, ignores shutdown and the end of its input, and has
// a child of its own: the tool must end both before it ends itself.
TEST_F(Resolve, AStubbornPluginAndItsChildAreEndedBeforeTheToolEnds) {
  TempDir d;
  const std::string program = std::string("bin/stur") + kExeSuffix;
  d.Write("p/plugin.json", R"({"id":"stur","name":"Stur","version":"1.0.0","author":"A","type":"process",
    "domains":["stur.example"],"run":{"default":[")" +
                               program + R"("]}})");
  std::filesystem::create_directories(std::filesystem::path(d.path) / "p/bin");
  std::filesystem::copy_file(Program("kx_e2e_stubborn"), std::filesystem::path(d.path) / "p" / program);
  const auto o = Kxplugin({"test", d.path + "/p", link("abc123")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(StableTiming(o.out), "Stur 1.0.0, N ms\n→ x.bin (5 Bytes)\n  http://127.0.0.1/x.bin\n");
}

// Ten steps that each repeat the value before tenfold would ask for 10 TB;
// the step that passes 16 MiB fails, and the run ends as any failed run.
TEST_F(Resolve, TemplatesThatGrowWithoutEndFailTheirStep) {
  TempDir d;
  std::string steps = R"({"set":{"a":")" + std::string(1000, 'a') + R"("}})";
  for (int i = 0; i < 10; ++i) steps += R"(,{"set":{"a":"{a}{a}{a}{a}{a}{a}{a}{a}{a}{a}"}})";
  d.Write("p/plugin.json", R"({"id":"wachs","name":"Wachs","version":"1.0.0","author":"A","type":"rules",
    "domains":["w.example"],"rules":{"resolve":[)" +
                               steps + R"(,{"result":{"url":"{url}"}}]}})");
  ASSERT_EQ(Kxplugin({"pack", d.path + "/p", d.path + "/w.kxp"}).status, 0);
  struct Case {
    std::string plugin, lang, err;
  } cases[] = {
      {d.path + "/p", "de_DE.UTF-8", "Fehler: Schritt 6: mehr als 16 MiB Text erzeugt\n"},
      {d.path + "/w.kxp", "en_US.UTF-8", "Error: Step 6: more than 16 MiB of text produced\n"},
  };
  for (const auto& c : cases) {
    if (!Speaks(c.lang)) continue;
    const auto o = Kxplugin({"test", c.plugin, link("abc123")}, c.lang);
    EXPECT_EQ(o.status, 1) << c.plugin;
    EXPECT_EQ(StableTiming(o.out), "Wachs 1.0.0, N ms\n") << c.plugin;
    EXPECT_EQ(o.err, c.err) << c.plugin;
  }
}

// Page text in an error template: escape sequences and line breaks show as
// escapes, so the error stays one line that sets no title and clears nothing.
TEST_F(Resolve, PageTextInAnErrorStaysOneLine) {
  TempDir d;
  d.Write("p/plugin.json", R"({"id":"seite","name":"Seite","version":"1.0.0","author":"A","type":"rules",
    "domains":["s.example"],"rules":{"resolve":[
      {"set":{"m":"weg\u001b]0;Titel\u0007\u001b[2J\r\nFehler: gefälscht\u009b"}},
      {"fail":"weg","in":"m","error":"Hoster: {m}"},{"result":{"url":"{url}"}}]}})");
  const auto o = Kxplugin({"test", d.path + "/p", link("abc123")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(StableTiming(o.out), "Seite 1.0.0, N ms\n");
  EXPECT_EQ(o.err, "Fehler: Hoster: weg\\x1b]0;Titel\\a\\x1b[2J\\r\\nFehler: gefälscht\\u009b\n");
}

TEST_F(Resolve, InterruptionCleansUpAndEndsByTheSignal) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no signals, and Wine delivers no Ctrl-C or Ctrl-Break to a program without a "
                  "terminal (GenerateConsoleCtrlEvent fails)";
#else
  TempDir d;
  d.Write("p/plugin.json", R"({"id":"warten","name":"Warten","version":"1.0.0","author":"A","type":"rules",
    "domains":["w.example"],"rules":{"resolve":[{"set":{"s":"60"}},{"wait":"{s}"},{"result":{"url":"{url}"}}]}})");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const auto o =
        Kxplugin({"test", d.path + "/p", link("abc123"), "-v"}, "de_DE.UTF-8", "", {}, Interrupt{"warte 60 s", sig});
    EXPECT_EQ(o.status, 128 + sig);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "  · warte 60 s\n");
  }
  // From a package too, whose unpacked folder must go (checked by Kxplugin).
  ASSERT_EQ(Kxplugin({"pack", d.path + "/p", d.path + "/w.kxp"}).status, 0);
  const auto o = Kxplugin({"test", d.path + "/w.kxp", link("abc123"), "-v"}, "de_DE.UTF-8", "", {},
                          Interrupt{"warte 60 s", SIGINT});
  EXPECT_EQ(o.status, 130);
#endif
}

// A package that declares more than it may unpack to is refused before any
// of it is written, naming the package and the bound in either language.
TEST(Unpack, PackageBombIsRefused) {
  TempDir d;
  d.Write("p/plugin.json", kManifest);
  d.Write("p/zeros.bin", std::string(1000, '\0'));
  const std::string pkg = d.path + "/bomb.kxp";
  ASSERT_EQ(Kxplugin({"pack", d.path + "/p", pkg}).status, 0);
  // zeros.bin's size in the central directory, raised to almost 4 GiB.
  std::string z = Slurp(pkg);
  const size_t at = z.find("PK\x01\x02");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(z.substr(at + 46, 8), "plugin.j") << "entries come in the order of the walk";
  const size_t second = z.find("PK\x01\x02", at + 4);
  ASSERT_EQ(z.substr(second + 46, 9), "zeros.bin");
  z.replace(second + 24, 4, "\xf0\xff\xff\xff");
  std::ofstream(pkg, std::ios::binary | std::ios::trunc) << z;

  struct Case {
    std::string lang, err;
  } cases[] = {
      {"de_DE.UTF-8", "Fehler: " + pkg + ": Plugin ist entpackt größer als 200 MB\n"},
      {"en_US.UTF-8", "Error: " + pkg + ": Plugin is larger than 200 MB unpacked\n"},
  };
  for (const auto& c : cases) {
    if (!Speaks(c.lang)) continue;
    const auto o = Kxplugin({"test", pkg, "http://a.de/x"}, c.lang);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(Unpack, InterruptionStopsIt) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no signals, and Wine delivers no Ctrl-C or Ctrl-Break to a program without a "
                  "terminal (GenerateConsoleCtrlEvent fails)";
#else
  TempDir d;
  // The plugin waits, so a signal that comes late still meets a running tool.
  d.Write("p/plugin.json", R"({"id":"gross","name":"Groß","version":"1.0.0","author":"A","type":"rules",
    "domains":["g.example"],"rules":{"resolve":[{"set":{"s":"60"}},{"wait":"{s}"},{"result":{"url":"{url}"}}]}})");
  // Sparse, so it costs no disk here; unpacked it is written in full.
  d.Write("p/big.bin", "");
  std::filesystem::resize_file(d.path + "/p/big.bin", 190 << 20);
  const std::string pkg = d.path + "/gross.kxp";
  ASSERT_EQ(Kxplugin({"pack", d.path + "/p", pkg}).status, 0);
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    // Sent once big.bin is being unpacked; Kxplugin checks that the
    // unpacked folder is gone.
    const auto o = Kxplugin({"test", pkg, "http://g.example/x"}, "de_DE.UTF-8", "", {},
                            Interrupt{.when = "", .signal = sig, .whenFile = "big.bin"});
    EXPECT_EQ(o.status, 128 + sig);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }
#endif
}

}  // namespace
}  // namespace e2e
