// Console control events. Each case runs in a death test's child that gets
// a console of its own first, so that the event it sends reaches no other
// process.

#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <string>

#include "internal/platform/os/fs.h"
#include "internal/platform/os/signals.h"
#include "internal/platform/os/win32/win32_text.h"

namespace platform {
namespace {

// The status of a console program that Ctrl-C ended.
constexpr int kCtrlCExit = static_cast<int>(0xC000013A);

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A console of this process's own, with Ctrl-C handled (a parent may have
// started it ignoring Ctrl-C).
void ownConsole() {
  ::FreeConsole();
  if (::AllocConsole() == 0) std::_Exit(20);
  if (::SetConsoleCtrlHandler(nullptr, FALSE) == 0) std::_Exit(21);
}

bool exists(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Wine sends Ctrl-C alone (GenerateConsoleCtrlEvent fails for Ctrl-Break),
// and its default handler ends a process with status 0.
bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The way pack uses it: clean up on the guard's thread, then end as a
// console program that the event ended.
TEST_F(SignalTest, CallbackCleansUpAndEndsAsCtrlCEnds) {
  // The death test's child runs this program afresh: the folder comes to it
  // through the environment.
  const char* shared = std::getenv("KX_SIGNAL_TEST_DIR");
  auto dir = shared != nullptr ? Result<std::string>(shared) : MakeTempDir("kxsignal");
  ASSERT_TRUE(dir);
  ::SetEnvironmentVariableW(L"KX_SIGNAL_TEST_DIR", Widen(*dir).c_str());
  for (const DWORD event : {static_cast<DWORD>(CTRL_C_EVENT), static_cast<DWORD>(CTRL_BREAK_EVENT)}) {
    SCOPED_TRACE(event);
    if (event == CTRL_BREAK_EVENT && underWine()) continue;  // Wine cannot send it
    const std::string file = *dir + "\\leftover";
    HANDLE h = ::CreateFileW(Widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
    const auto run = [&] {
      ownConsole();
      const SignalGuard guard([&](int got) {
        if (got != SIGINT) std::_Exit(1);
        ::DeleteFileW(Widen(file).c_str());
        EndWithSignal(got);
      });
      if (::GenerateConsoleCtrlEvent(event, 0) == 0) std::_Exit(22);
      ::Sleep(INFINITE);  // the guard's thread ends the process
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(kCtrlCExit), "");
    EXPECT_FALSE(exists(file));
  }
  ::SetEnvironmentVariableW(L"KX_SIGNAL_TEST_DIR", nullptr);
  (void)RemoveAll(*dir);
}

// The way test uses it: the callback cancels, the main flow cleans up and
// ends afterwards; a second event is swallowed.
TEST_F(SignalTest, MainFlowEndsAfterItsCleanup) {
  const auto run = [] {
    ownConsole();
    std::promise<int> seen;
    const SignalGuard guard([&](int sig) { seen.set_value(sig); });
    if (::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) std::_Exit(22);
    if (seen.get_future().get() != SIGINT || guard.Received() != SIGINT) std::_Exit(2);
    if (::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) std::_Exit(23);
    guard.EndIfSignalled();
    std::_Exit(3);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(kCtrlCExit), "");
}

TEST_F(SignalTest, WithoutAGuardTheEventEndsTheProcessAsBefore) {
  if (underWine()) GTEST_SKIP() << "needs real Windows: Wine's default Ctrl-C handler ends a process with status 0";
  const auto run = [] {
    ownConsole();
    {
      const SignalGuard guard([](int) { std::_Exit(4); });
    }
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    ::Sleep(INFINITE);  // the system's own handler ends the process
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(kCtrlCExit), "");
}

}  // namespace
}  // namespace platform
