#pragma once
// Standard streams and the command line as a console program sees them.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Makes standard input, output and error carry bytes unchanged (on Windows
// the C library would turn "\n" into "\r\n" and read "\r\n" as "\n") and a
// console show UTF-8 text as such. Call once at the start of main.
void SetUpConsole();

// The program's arguments, program name first, as UTF-8. On Windows they
// come from the UTF-16 command line, since argv is in the narrow code page
// there; elsewhere they are argv as it is.
[[nodiscard]] std::vector<std::string> CommandLineArgs(int argc, char** argv);

// Writes the whole text to `out` (stdout or stderr) and flushes it. A
// Windows console gets it as UTF-16, which shows every character whatever
// its code page; a file or pipe gets the bytes. A failing stream has nowhere
// to be reported.
void WriteStd(std::FILE* out, std::string_view text);

}  // namespace platform
