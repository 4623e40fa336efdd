/*
 * Builds one Windows command line from separate arguments, escaping each on its own so that the
 * child's parser can split the line back into the same list.
 */
#include "internal/platform/os/cmdline.h"

namespace platform::wincmd {

std::string EscapeArg(std::string_view s) {
  if (s.empty()) return "\"\"";
  bool needsBackslash = false, hasSpace = false;
  for (char c : s) {
    if (c == '"' || c == '\\') needsBackslash = true;
    if (c == ' ' || c == '\t') hasSpace = true;
  }
  if (!needsBackslash && !hasSpace) return std::string(s);
  std::string b;
  if (!needsBackslash) {
    b += '"';
    b += s;
    b += '"';
    return b;
  }
  if (hasSpace) b += '"';
  size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++slashes;
    } else {
      if (c == '"') {
        // The run of n backslashes is already in b, so n more and one for the quote make 2n+1: \"
        // comes out as \\\".
        b.append(slashes, '\\');
        b += '\\';
      }
      slashes = 0;
    }
    b += c;
  }
  if (hasSpace) {
    b.append(slashes, '\\');
    b += '"';
  }
  return b;
}

std::string MakeCmdLine(std::span<const std::string> argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += ' ';
    line += EscapeArg(argv[i]);
  }
  return line;
}

}  // namespace platform::wincmd
