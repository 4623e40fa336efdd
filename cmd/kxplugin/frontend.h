#pragma once
// The tool's shared front-end operations: the single error exit, the usage
// text, reading a folder's manifest and checking its program files.

#include <string>
#include <vector>

#include "internal/platform/error.h"
#include "internal/plugins/manifest/manifest.h"

namespace kxplugin {

// The usage text in the current language, without the final line break.
[[nodiscard]] std::string usageText();

// Prints the usage text to standard error and exits with status 2.
[[noreturn]] void usage();

// Prints "Fehler: " (or "Error: ") and the translated error text to standard
// error and exits with status 1.
[[noreturn]] void fail(const platform::Error& err);

// Reads and validates <folder>/plugin.json. Fails with "plugin.json nicht
// gefunden in <folder>" when the file cannot be read, otherwise with the
// manifest's reading or validation error.
[[nodiscard]] platform::Result<plugins::manifest::Manifest> readManifest(const std::string& folder);

// Checks that the program of every run entry that names a path (it holds a
// "/") exists below the folder. Fails with "run.<key>: <program> fehlt".
[[nodiscard]] platform::Status checkRun(const plugins::manifest::Manifest& manifest, const std::string& folder);

// The summary line that `check` prints, line break included.
[[nodiscard]] std::string checkSummary(const plugins::manifest::Manifest& manifest);

// The commands; args are the words after the command word.
int runCheck(const std::vector<std::string>& args);

// The whole program: language, dispatch, exit status.
int Main(int argc, char** argv);

}  // namespace kxplugin
