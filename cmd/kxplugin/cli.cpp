/*
 * Turns the command line into one command call and its outcome into an exit status. Main sets the
 * language, checks the word count and passes the words after the command name to runCheck, runPack
 * or runTest. Their outcomes go through finish, which returns the command's own status or reports
 * the error through fail. Malformed calls and unknown commands end in usage instead.
 */
#include "cmd/kxplugin/cli.h"

#include <string>
#include <vector>

#include "cmd/kxplugin/check.h"
#include "cmd/kxplugin/pack.h"
#include "cmd/kxplugin/test.h"
#include "internal/i18n/i18n.h"
#include "internal/platform/os/console.h"
#include "internal/platform/os/process.h"
#include "internal/platform/text/quote.h"

namespace kxplugin {

platform::Status put(std::FILE* out, const std::string& text) { return platform::WriteStd(out, text); }

// Both languages list the same commands and need changing together. The last line has no break
// because usage adds it.
std::string usageText() {
  return i18n::T(
      "kxplugin – Werkzeug für Kestrix-Plugins\n"
      "\n"
      "  kxplugin check <ordner>                 plugin.json prüfen\n"
      "  kxplugin pack  <ordner> [ziel.kxp]      Ordner als .kxp-Datei packen (zum Einreichen)\n"
      "  kxplugin test  <ordner|datei.kxp> <link> [-user NAME -pass PASS -apikey KEY] [-v]\n"
      "                                          Link mit dem Plugin auflösen, ohne zu laden\n"
      "\n"
      "Anleitung: Kestrix-Website → Entwickler",
      "kxplugin – tool for Kestrix plugins\n"
      "\n"
      "  kxplugin check <folder>                 check plugin.json\n"
      "  kxplugin pack  <folder> [target.kxp]    pack a folder as .kxp file (for submission)\n"
      "  kxplugin test  <folder|file.kxp> <link> [-user NAME -pass PASS -apikey KEY] [-v]\n"
      "                                          resolve a link with the plugin without downloading\n"
      "\n"
      "Guide: Kestrix website → Developers");
}

int usage() {
  (void)put(stderr, usageText() + "\n");
  // Differs from the 1 of fail, so a script can tell a wrong call from a failed command.
  return 2;
}

int fail(const platform::Error& err) {
  // Translated first: the catalogue knows the German texts, not their escapes.
  (void)put(stderr, i18n::T("Fehler: ", "Error: ") + platform::EscapeControls(i18n::Tr(err.Text())) + "\n");
  return 1;
}

namespace {

int finish(const Outcome& outcome) {
  if (outcome) return *outcome;
  // A reader that has gone wants no error line: end as such tools end.
  if (outcome.error().Is(platform::ErrBrokenPipe)) platform::EndWithBrokenPipe();
  return fail(outcome.error());
}

}  // namespace

int Main(const std::vector<std::string>& argv) {
  // Must come before any output, since the texts are chosen by language at the moment they are
  // built.
  i18n::Set(i18n::Detect());
  // The program's name counts too: three words are program, command and one argument, so args
  // below is never empty.
  if (argv.size() < 3) return usage();
  const std::string& command = argv[1];
  const std::vector<std::string> args(argv.begin() + 2, argv.end());
  if (command == "check") return finish(runCheck(args));
  if (command == "pack") return finish(runPack(args));
  if (command == "test") {
    // test needs a link after the folder or package, hence four words.
    if (argv.size() < 4) return usage();
    // A plugin that has gone away must show as a failed write, not end the tool.
    platform::IgnoreSigpipe();
    return finish(runTest(args));
  }
  return usage();
}

}  // namespace kxplugin
