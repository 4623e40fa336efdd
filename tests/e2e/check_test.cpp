// The tool as a user runs it: dispatch, usage, check and its errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/run.h"

namespace e2e {
namespace {

// Initialised before main runs, so SourceDir() must not depend on anything that main sets up.
const std::string kSamples = SourceDir() + "/samples";

// Compared whole with o.err, a std::string, so the text counts and not the pointer. A changed
// space or line break in the tool's usage fails the tests.
const char* kUsageDe =
    "kxplugin – Werkzeug für Kestrix-Plugins\n"
    "\n"
    "  kxplugin check <ordner>                 plugin.json prüfen\n"
    "  kxplugin pack  <ordner> [ziel.kxp]      Ordner als .kxp-Datei packen (zum Einreichen)\n"
    "  kxplugin test  <ordner|datei.kxp> <link> [-user NAME -pass PASS -apikey KEY] [-v]\n"
    "                                          Link mit dem Plugin auflösen, ohne zu laden\n"
    "\n"
    "Anleitung: Kestrix-Website → Entwickler\n";

// Has to keep the same commands and options as kUsageDe; only the words and placeholders differ.
const char* kUsageEn =
    "kxplugin – tool for Kestrix plugins\n"
    "\n"
    "  kxplugin check <folder>                 check plugin.json\n"
    "  kxplugin pack  <folder> [target.kxp]    pack a folder as .kxp file (for submission)\n"
    "  kxplugin test  <folder|file.kxp> <link> [-user NAME -pass PASS -apikey KEY] [-v]\n"
    "                                          resolve a link with the plugin without downloading\n"
    "\n"
    "Guide: Kestrix website → Developers\n";

const char* kValidRules = R"({"id":"ab","name":"N","version":"1.0.0","author":"A","type":"rules",
  "domains":["www.Example.com","WWW.Other.org"],"rules":{"resolve":[{"result":{"url":"{url}"}}]}})";

TEST(Usage, TooFewOrUnknownArgumentsEndWithStatusTwo) {
  // Both ways to get the usage: too few arguments, where test needs a link besides the folder, and
  // names that are nearly a command. "Check" and "chec" show that case counts and that a shortened
  // name is not accepted.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"check"}, {"pack"}, {"test", "folder"}, {"Check", "x"}, {"CHECK", "x"}, {"--check", "x"}, {"chec", "x"},
  };
  for (const auto& args : cases) {
    const auto o = Kxplugin(args);
    EXPECT_EQ(o.status, 2) << testing::PrintToString(args);
    // The usage goes to standard error and standard output stays empty, so a script reading the
    // output gets no help text as a result.
    EXPECT_EQ(o.err, kUsageDe) << testing::PrintToString(args);
    EXPECT_EQ(o.out, "");
  }
}

// Running without arguments prints the usage and needs no files, so the language is all that
// varies. The region does not matter (de_AT and de_CH both give German), and a language that is
// neither, such as fr_FR, gives English.
TEST(Usage, LanguageFollowsTheLocale) {
  struct Case {
    std::string lang;
    const char* want;
  } cases[] = {
      {"en_US.UTF-8", kUsageEn},
      {"de_AT.UTF-8", kUsageDe},
      {"fr_FR", kUsageEn},
      {"de_CH", kUsageDe},
#ifndef _WIN32
      // No language at all is German here; on Windows there is
      // always an interface language (Wine's fallback is en-US).
      {"", kUsageDe},
      {"C", kUsageDe},
#endif
  };
  for (const auto& c : cases) {
    // A language that Speaks turns down is skipped, not failed, so a passing run may have covered
    // only part of the table.
    if (!Speaks(c.lang)) continue;
    EXPECT_EQ(Kxplugin({}, c.lang).err, c.want) << c.lang;
  }
}

TEST(Check, BundledSamplesPass) {
  // The first case also shows that words after the folder are ignored. The locale changes
  // "Domains" to "domains", while the plugin's own name stays as its manifest has it.
  struct Case {
    std::vector<std::string> args;
    std::string lang, out;
  } cases[] = {
      {{"check", kSamples + "/rules-example", "extra", "words"},
       "de_DE.UTF-8",
       "OK: Beispiel-Hoster (Regeln) 1.0.0 (rules), Domains: beispiel-hoster.example, bsp-cdn.example\n"},
      {{"check", kSamples + "/process-example"},
       "en_GB.UTF-8",
       "OK: Beispiel-Hoster (Programm) 0.1.0 (process), domains: beispiel-api.example\n"},
  };
  for (const auto& c : cases) {
    if (!Speaks(c.lang)) continue;
    const auto o = Kxplugin(c.args, c.lang);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
}

// What an author starts from: the rules sample as it is in the source tree,
// and spindora's folder as the build assembles it for this system (its
// plugin.json names only the programs the folder holds).
TEST(Check, TheSdkSamplesPassAndPack) {
  const TempDir d;
  // The number of programs depends on the build, so it is counted here. With two files in bin,
  // pack must report 1 + 2 = 3, the one being plugin.json. Subfolders of bin are not counted, and
  // a missing bin makes the iterator throw, which fails the test.
  size_t programs = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(SpindoraDir()) / "bin")) {
    programs += e.is_regular_file() ? 1 : 0;
  }
  struct Case {
    std::string folder, check, package;
    size_t files;
  } cases[] = {
      {SourceDir() + "/sdk/beispiele/regeln",
       "OK: Beispiel-Hoster (Regeln) 1.0.0 (rules), Domains: beispiel-hoster.example\n", "regeln.kxp", 2},
      {SpindoraDir(), "OK: Spindora (Demo) 1.0.0 (process), Domains: spindora.example\n", "spindora.kxp", 1 + programs},
  };
  for (const auto& c : cases) {
    auto o = Kxplugin({"check", c.folder});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.check);
    // The package goes to the temporary folder, not into the source tree or the folder being
    // packed.
    const std::string target = d.path + "/" + c.package;
    o = Kxplugin({"pack", c.folder, target});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Gepackt: " + target + " (" + std::to_string(c.files) +
                         " Dateien). Einreichen unter Konto → Meine Plugins.\n");
  }
}

TEST(Check, DomainsArePrintedAsNormalised) {
  TempDir d;
  d.Write("plugin.json", kValidRules);
  const auto o = Kxplugin({"check", d.path});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "OK: N 1.0.0 (rules), Domains: example.com, www.other.org\n");
}

TEST(Check, ErrorsEndWithStatusOne) {
  TempDir d;
  d.Write("nofile/readme.txt", "");
  // Writing x below it makes plugin.json a directory. It exists, yet must be reported as not
  // found.
  d.Write("isdir/plugin.json/x", "");
  d.Write("badjson/plugin.json", "{");
  // Five faults in one manifest, expected in one line joined by "; " in this order: id, version,
  // author, domains, rules. An author of one space counts as missing, and a step with both get and
  // match breaks the rule of one action.
  d.Write("invalid/plugin.json", R"({"id":"X","name":"n","version":"1","author":" ","type":"rules","domains":[],
    "rules":{"resolve":[{"get":"a","match":"b"}]}})");
  // The Windows program is expected to be missing whichever system runs the test. The error does
  // not mention the default entry, neither its bare name "plugin.exe" nor its second word "bin/x".
  d.Write("missing/plugin.json", R"({"id":"ab","name":"n","version":"1.0.0","author":"a","type":"process",
    "domains":["a.de"],"run":{"windows-amd64":["bin/plugin.exe"],"default":["plugin.exe","bin/x"]}})");
  // dir is repeated in the message exactly as given, including a trailing slash.
  struct Case {
    std::string dir, lang, want;
  } cases[] = {
      {d.path + "/nofile", "de_DE", "Fehler: plugin.json nicht gefunden in " + d.path + "/nofile\n"},
      {d.path + "/isdir", "en_US", "Error: plugin.json not found in " + d.path + "/isdir\n"},
      {d.path + "/nofile/", "de_DE", "Fehler: plugin.json nicht gefunden in " + d.path + "/nofile/\n"},
      {d.path + "/missing", "de_DE", "Fehler: run.windows-amd64: bin/plugin.exe fehlt\n"},
      {d.path + "/missing", "en_US", "Error: run.windows-amd64: bin/plugin.exe is missing\n"},
      {d.path + "/invalid", "de_DE",
       "Fehler: id: 2–40 Kleinbuchstaben, Ziffern oder Bindestriche; version: Form 1.2.3; author fehlt; "
       "domains: 1–50 Einträge; rules.resolve[0]: genau eine Aktion pro Schritt (get, post, match, fail, browser, "
       "wait, extract, set, result)\n"},
      // Validation texts stay German apart from the catalogue phrases.
      {d.path + "/invalid", "en_US",
       "Error: id: 2–40 Kleinbuchstaben, Ziffern oder Bindestriche; version: Form 1.2.3; author fehlt; "
       "domains: 1–50 Einträge; rules.resolve[0]: genau eine Aktion pro Step (get, post, match, fail, browser, "
       "wait, extract, set, result)\n"},
  };
  for (const auto& c : cases) {
    if (!Speaks(c.lang)) continue;
    const auto o = Kxplugin({"check", c.dir}, c.lang);
    EXPECT_EQ(o.status, 1) << c.dir;
    EXPECT_EQ(o.err, c.want) << c.dir;
    EXPECT_EQ(o.out, "");
  }
  if (Speaks("de_DE")) {
    const auto o = Kxplugin({"check", d.path + "/badjson"});
    EXPECT_EQ(o.status, 1);
    // Only the start is compared, which leaves the wording of the JSON error itself open.
    EXPECT_TRUE(o.err.starts_with("Fehler: plugin.json: ")) << o.err;
  }
}

// If the name were cut at the NUL, as a C string is, bin/prog would be found and the check would
// pass.
TEST(Check, NamesThatNameNoFileAreMissing) {
  TempDir d;
  d.Write("withnul/bin/prog", "program");
  // The JSON escape puts a NUL into the name; the file "bin/prog" exists.
  d.Write("withnul/plugin.json", R"({"id":"ab","name":"n","version":"1.0.0","author":"a","type":"process",
    "domains":["a.de"],"run":{"default":["bin/prog\u0000x"]}})");
  const auto o = Kxplugin({"check", d.path + "/withnul"});
  EXPECT_EQ(o.status, 1);
  // The error line shows the NUL, escaped like every control character.
  EXPECT_EQ(o.err, "Fehler: run.default: bin/prog\\x00x fehlt\n");
}

TEST(Check, EmptyFolderMeansWorkingDirectory) {
  TempDir d;
  d.Write("plugin.json", kValidRules);
  // The empty string still counts as an argument, since check alone ends with status 2. The third
  // parameter sets the working directory to the folder holding the manifest.
  const auto o = Kxplugin({"check", ""}, "de_DE", d.path);
  EXPECT_EQ(o.status, 0) << o.err;
}

}  // namespace
}  // namespace e2e
