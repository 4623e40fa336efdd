#include "internal/platform/os/win32/win32_handle.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

bool isOpen(HANDLE h) {
  DWORD flags = 0;
  return ::GetHandleInformation(h, &flags) != 0;
}

HANDLE newEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(WinHandle, BothFailureValuesAreEmpty) {
  EXPECT_FALSE(WinHandle());
  EXPECT_FALSE(WinHandle(nullptr));
  EXPECT_FALSE(WinHandle(INVALID_HANDLE_VALUE));
  EXPECT_EQ(WinHandle(INVALID_HANDLE_VALUE).h, nullptr);
  // What CreateFile gives for a missing file.
  WinHandle missing(::CreateFileW(L"C:\\kx-no-such-folder\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(missing);
}

TEST(WinHandle, ClosesExactlyOnce) {
  HANDLE raw = newEvent();
  ASSERT_NE(raw, nullptr);
  {
    WinHandle a(raw);
    ASSERT_TRUE(a);
    WinHandle b(std::move(a));
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(b.h, raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  // Assignment closes what was held; release gives the handle up unclosed.
  HANDLE first = newEvent(), second = newEvent();
  WinHandle held(first);
  held = WinHandle(second);
  EXPECT_FALSE(isOpen(first));
  EXPECT_EQ(held.h, second);
  HANDLE out = held.release();
  EXPECT_FALSE(held);
  EXPECT_TRUE(isOpen(out));
  ::CloseHandle(out);

  WinHandle r(newEvent());
  HANDLE was = r.h;
  r.reset();
  EXPECT_FALSE(r);
  EXPECT_FALSE(isOpen(was));
}

}  // namespace
}  // namespace platform
