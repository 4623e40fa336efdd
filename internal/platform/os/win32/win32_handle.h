#pragma once
// Owns a Windows handle and closes it when it goes. Windows calls report
// "no handle" with null (CreateEvent, CreateJobObject, OpenProcess …) or with
// INVALID_HANDLE_VALUE (CreateFile, CreateNamedPipe, CreateToolhelp32Snapshot);
// both make an empty WinHandle, so one test fits every call. Windows side
// of the platform layer only.

#ifdef _WIN32

#include <windows.h>

#include <utility>

namespace platform {

struct WinHandle {
  HANDLE h = nullptr;  // never INVALID_HANDLE_VALUE

  WinHandle() = default;
  explicit WinHandle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  WinHandle(WinHandle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  // Closes the handle held before.
  WinHandle& operator=(WinHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h = std::exchange(o.h, nullptr);
    }
    return *this;
  }
  WinHandle(const WinHandle&) = delete;
  WinHandle& operator=(const WinHandle&) = delete;
  ~WinHandle() { reset(); }

  void reset() {
    if (h != nullptr) ::CloseHandle(h);
    h = nullptr;
  }
  // The handle, no longer owned (null when empty).
  [[nodiscard]] HANDLE release() { return std::exchange(h, nullptr); }
  explicit operator bool() const { return h != nullptr; }
};

}  // namespace platform

#endif
