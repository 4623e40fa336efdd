#include <windows.h>

#include <vector>

#include "internal/platform/os/env.h"
#include "internal/platform/os/win32/win32_text.h"

namespace platform {

std::optional<std::string> LookupEnv(const std::string& name) {
  if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos) return std::nullopt;
  const std::wstring wname = Widen(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      // 0 is also the length of a variable set to "".
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buf.size()) return Narrow(buf.data(), n);
    buf.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

}  // namespace platform
