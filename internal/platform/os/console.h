#pragma once
// Standard streams and the command line as a console program sees them.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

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
// its code page; a file or pipe gets the bytes. Fails with
// "write /dev/stdout: <reason>" (or /dev/stderr) when the text did not all
// get out, and with ErrBrokenPipe itself when the reader of a pipe has gone.
[[nodiscard]] Status WriteStd(std::FILE* out, std::string_view text);

// A write to a pipe whose reader has gone, on POSIX systems (with SIGPIPE
// ignored). Windows reports such a write like any other failure.
extern const Error ErrBrokenPipe;

// Ends the process as a write into a closed pipe ends a program by default:
// by SIGPIPE on POSIX, with status 1 on Windows. Runs no destructors and
// flushes no stream.
[[noreturn]] void EndWithBrokenPipe();

}  // namespace platform
