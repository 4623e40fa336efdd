#pragma once
// The command line of a Windows child, built as Go's syscall.EscapeArg and
// makeCmdLine build it, so that the C runtime's parser in the child gives
// back every argument unchanged. Plain text work, compiled on every system
// and tested there; the process starter on Windows is its user.

#include <span>
#include <string>
#include <string_view>

namespace platform::wincmd {

// `s` as one argument: as it is without blank, tab, '"' or '\'; else a '"'
// and the backslashes before it escaped with '\', the whole quoted when it
// holds a blank or tab (backslashes before the closing quote doubled). ""
// for an empty argument.
[[nodiscard]] std::string EscapeArg(std::string_view s);

// The escaped arguments joined by single blanks; argv[0] is the program.
[[nodiscard]] std::string MakeCmdLine(std::span<const std::string> argv);

}  // namespace platform::wincmd
