#pragma once
// The test command: load a plugin from its folder or package into the
// runtime the download manager uses, resolve one link, show what came out.

#include <string>
#include <vector>

#include "cmd/kxplugin/cli.h"

namespace kxplugin {

// args: the plugin (folder, or package when it ends in ".kxp" in any case),
// the link, then the flags. Prints the timing line and the links and
// returns 0; returns 3 after the browser line when the plugin needs the
// browser assistant; 2 or 0 for the flag reader's error and help. Fails
// with the errors of unpacking, reading the manifest and resolving. Before
// it returns, a plugin process has ended and an unpacked package is gone.
// Ctrl-C, SIGTERM and SIGHUP cancel the run, clean up the same way and end
// the process by that signal without printing anything more.
[[nodiscard]] Outcome runTest(const std::vector<std::string>& args);

}  // namespace kxplugin
