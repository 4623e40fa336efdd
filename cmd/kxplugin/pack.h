#pragma once
// The pack command: a valid plugin folder into its .kxp package.

#include <string>
#include <vector>

#include "cmd/kxplugin/cli.h"

namespace kxplugin {

// args: the folder and an optional target (default "<id>-<version>.kxp" in
// the working directory); later words are ignored. Prints the summary and
// returns 0; fails with the errors of readManifest, checkRun and pack,
// before anything is written for the first two.
[[nodiscard]] Outcome runPack(const std::vector<std::string>& args);

}  // namespace kxplugin
