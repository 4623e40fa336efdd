/*
 * Asks the system for a message in US English first, then in a language of its own choice, and
 * falls back to the bare number.
 */
#include <windows.h>

#include "internal/platform/os/win32/win32_error.h"
#include "internal/platform/os/win32/win32_text.h"

namespace platform {

std::string WinErrorText(unsigned long code) {
  wchar_t buf[512];
  // IGNORE_INSERTS leaves placeholders such as %1 in the text, since there are no arguments to
  // fill them.
  constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  DWORD n = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 512, nullptr);
  if (n == 0) n = ::FormatMessageW(flags, nullptr, code, 0, buf, 512, nullptr);
  if (n == 0) return "winapi error #" + std::to_string(code);
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r')) --n;
  return Narrow(buf, n);
}

}  // namespace platform
