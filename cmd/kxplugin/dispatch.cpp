/*
 * Sets the language, then hands the words after the command name to runCheck or runPack and
 * returns their result.
 */
#include <string>
#include <vector>

#include "cmd/kxplugin/frontend.h"
#include "cmd/kxplugin/pack.h"
#include "internal/i18n/i18n.h"

namespace kxplugin {

int Main(int argc, char** argv) {
  i18n::Set(i18n::Detect());
  if (argc < 3) usage();
  const std::string command = argv[1];
  // For "kxplugin pack dir out.kxp" this holds dir and out.kxp.
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "check") return runCheck(args);
  if (command == "pack") return runPack(args);
  if (command == "test") {
    if (argc < 4) usage();
    usage();  // arrives with the plugin runtimes
  }
  usage();
}

}  // namespace kxplugin
