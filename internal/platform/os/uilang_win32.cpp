#include <windows.h>

#include "internal/platform/os/uilang.h"

namespace platform {

std::optional<unsigned> UserUILanguage() {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) kernel = ::LoadLibraryW(L"kernel32.dll");
  if (kernel == nullptr) return std::nullopt;
  using Fn = LANGID(WINAPI*)();
  // The cast through a generic pointer type keeps GCC's function-cast warning quiet.
  const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "GetUserDefaultUILanguage")));
  if (fn == nullptr) return std::nullopt;
  return static_cast<unsigned>(fn());
}

}  // namespace platform
