// pack as a user runs it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/e2e/files.h"
#include "tests/e2e/run.h"

namespace e2e {
namespace {

// Checks pack's exit status, messages and effect on the folders around it, in German and English.
// Where a run is refused, the test also lists the folder afterwards, because the message alone
// would not show a damaged plugin or a stray file. Cases that need symbolic links, FIFOs or names
// outside UTF-8 are added only off Windows.
const std::string kRulesSample = SourceDir() + "/samples/rules-example";

TEST(Pack, DefaultTargetInWorkingDirectory) {
  TempDir work;
  const auto o = Kxplugin({"pack", kRulesSample}, "de_DE.UTF-8", work.path);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Gepackt: beispiel-regeln-1.0.0.kxp (1 Dateien). Einreichen unter Konto → Meine Plugins.\n");
  EXPECT_TRUE(std::filesystem::exists(work.path + "/beispiel-regeln-1.0.0.kxp"));
  // The default package belongs in the working folder, not beside the plugin's files.
  EXPECT_FALSE(std::filesystem::exists(kRulesSample + "/beispiel-regeln-1.0.0.kxp"));
}

TEST(Pack, NeverOverwritesThePluginItself) {
  TempDir d;
  d.Write("p/plugin.json", kManifest);
  d.Write("p/bin/plugin", "program");
  std::vector<std::string> targets = {"p/plugin.json", "p/bin/plugin"};
#ifndef _WIN32
  // Wine's symbolic links are not Windows' own.
  std::filesystem::create_directory_symlink("p", d.path + "/linked");
  // Another path to the same file: comparing path text would miss it.
  targets.push_back("linked/plugin.json");
#endif
  for (const std::string& target : targets) {
    // The language is the same for each target, so break instead of continue is enough.
    if (!Speaks("en_US.UTF-8")) break;
    const auto o = Kxplugin({"pack", d.path + "/p", d.path + "/" + target}, "en_US.UTF-8");
    EXPECT_EQ(o.status, 1) << target;
    EXPECT_EQ(o.err,
              "Error: " + d.path + "/" + target + ": target is a file of the plugin, not a package; nothing changed\n");
  }
  EXPECT_EQ(Slurp(d.path + "/p/plugin.json"), kManifest);
  EXPECT_EQ(Slurp(d.path + "/p/bin/plugin"), "program");
  EXPECT_EQ(Listing(d.path + "/p"), "bin plugin.json ");
  // A package inside the folder is packed over again and again.
  for (int round = 0; round < 2 && Speaks("de_DE.UTF-8"); ++round) {
    const auto o = Kxplugin({"pack", d.path + "/p", d.path + "/p/plugin.zip"});
    EXPECT_EQ(o.status, 0) << o.err;
    // In the second round plugin.zip already lies in the folder; the count staying at 2 shows it
    // is not packed into itself.
    EXPECT_EQ(o.out, "Gepackt: " + d.path + "/p/plugin.zip (2 Dateien). Einreichen unter Konto → Meine Plugins.\n");
  }
}

TEST(Pack, RefusesBeforeWritingAnything) {
  TempDir d;
  d.Write("p/plugin.json", kManifest);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {{{"pack", d.path + "/p", ""}, "Fehler: Ziel \"\": leerer Dateiname\n"}};
  // What the folder must hold after the cases; x.kxp, the target of the later ones, must not
  // appear.
  std::string left = "p ";
#ifndef _WIN32
  // Names that are not UTF-8 and FIFOs: Windows names are UTF-16, and
  // Windows has no FIFOs.
  d.Write("p/bad\xff.txt", "");
  std::filesystem::create_directory(d.path + "/fifo");
  ASSERT_EQ(::mkfifo((d.path + "/fifo/plugin.json").c_str(), 0600), 0);
  // The byte 0xff occurs in no UTF-8 text; the message shows it as the four characters \xff.
  cases.push_back({{"pack", d.path + "/p", d.path + "/x.kxp"},
                   "Fehler: \"" + d.path + "/p/bad\\xff.txt\": Dateiname ist kein gültiges UTF-8\n"});
  // Opening a FIFO would wait for a writer for ever.
  cases.push_back(
      {{"pack", d.path + "/fifo", d.path + "/x.kxp"}, "Fehler: plugin.json nicht gefunden in " + d.path + "/fifo\n"});
  left = "fifo p ";
#endif
  for (const auto& c : cases) {
    const auto o = Kxplugin(c.args);
    EXPECT_EQ(o.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_EQ(Listing(d.path), left);
}

}  // namespace
}  // namespace e2e
