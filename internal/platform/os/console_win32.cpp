#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "internal/platform/os/console.h"
#include "internal/platform/os/win32/win32_error.h"
#include "internal/platform/os/win32/win32_text.h"

namespace platform {

void SetUpConsole() {
  for (std::FILE* f : {stdin, stdout, stderr}) _setmode(_fileno(f), _O_BINARY);
  // For whatever else writes bytes to the console (WriteStd needs no code page).
  ::SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  int n = 0;
  std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wargv(::CommandLineToArgvW(::GetCommandLineW(), &n), ::LocalFree);
  if (!wargv) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wargv.get()[i]));
  return args;
}

// Never returned here: a closed pipe is a failure like any other.
const Error ErrBrokenPipe("broken pipe");

Status WriteStd(std::FILE* out, std::string_view text) {
  const std::string name = out == stderr ? "write /dev/stderr: " : "write /dev/stdout: ";
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) {
    errno = 0;
    const bool whole = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fflush(out) == 0 && whole) return {};
    const int err = errno;
    std::clearerr(out);  // a later write tries afresh
    return Fail(name + (err != 0 ? std::strerror(err) : "input/output error"));
  }
  std::fflush(out);  // whatever went through the C library comes first
  const std::wstring w = Widen(text);
  size_t done = 0;
  while (done < w.size()) {
    // Small pieces: old consoles refuse large writes.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(w.size() - done, 8192));
    if (chunk > 1 && done + chunk < w.size() && w[done + chunk - 1] >= 0xD800 && w[done + chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!::WriteConsoleW(h, w.data() + done, chunk, &written, nullptr))
      return Fail(name + WinErrorText(::GetLastError()));
    if (written == 0) return Fail(name + "short write");
    done += written;
  }
  return {};
}

void EndWithBrokenPipe() { std::_Exit(1); }

}  // namespace platform
