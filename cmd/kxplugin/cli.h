#pragma once
// The tool's entry and its single way out: commands return an outcome, and
// only Main turns it into output and an exit status, so every command's
// cleanup runs on every path.

#include <cstdio>
#include <string>
#include <vector>

#include "internal/platform/error.h"

namespace kxplugin {

// What a command ends with: the exit status it chose after printing its
// result, or the error that Main reports through fail (status 1).
using Outcome = platform::Result<int>;

// Writes the whole text to the stream and flushes it (platform::WriteStd).
// A failed write of a command's result is the command's error; a failing
// standard error has nowhere to be reported.
[[nodiscard]] platform::Status put(std::FILE* out, const std::string& text);

// The usage text in the current language, without the final line break.
[[nodiscard]] std::string usageText();

// Prints the usage text to standard error; returns the status 2.
[[nodiscard]] int usage();

// Prints "Fehler: " (or "Error: ") and the translated error text to
// standard error, its control characters escaped (the text may come from a
// plugin or a page); returns the status 1.
[[nodiscard]] int fail(const platform::Error& err);

// The whole program: language, dispatch, exit status. `args` are the
// command line's words as UTF-8, the program first.
[[nodiscard]] int Main(const std::vector<std::string>& args);

}  // namespace kxplugin
