#pragma once
// The check command: read and validate plugin.json, print a summary.

#include <string>
#include <vector>

#include "cmd/kxplugin/cli.h"
#include "internal/plugins/manifest/manifest.h"

namespace kxplugin {

// The summary line that check prints, line break included.
[[nodiscard]] std::string checkSummary(const plugins::manifest::Manifest& manifest);

// args: the folder, then words that are ignored. Prints the summary and
// returns 0; fails with the errors of readManifest and checkRun.
[[nodiscard]] Outcome runCheck(const std::vector<std::string>& args);

}  // namespace kxplugin
