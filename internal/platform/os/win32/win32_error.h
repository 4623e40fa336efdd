#pragma once
// The text of a Windows error code as Go's syscall.Errno gives it: the
// system's English message without its line break, "winapi error #<n>" when
// the system has none. Windows side of the platform layer only.

#include <string>

namespace platform {

#ifdef _WIN32
[[nodiscard]] std::string WinErrorText(unsigned long code);
#endif

}  // namespace platform
