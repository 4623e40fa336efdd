#include "internal/platform/os/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>

#include "internal/platform/os/fs.h"
#include "internal/platform/os/fs_testing.h"

namespace platform {
namespace {

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A folder that a death test's child, which runs this program afresh, shares
// with its parent: the child inherits the environment.
std::string sharedDir() {
  if (const char* dir = std::getenv("KX_SIGNAL_TEST_DIR")) return dir;
  const std::string dir = MakeTempDir("kxsignal").value();
  ::setenv("KX_SIGNAL_TEST_DIR", dir.c_str(), 1);
  return dir;
}

// The way pack uses it: clean up on the guard's thread, then end as the
// signal would have, with the status a shell reports as 128 + signal.
TEST_F(SignalTest, CallbackCleansUpAndEndsWithTheSignal) {
  const std::string dir = sharedDir();
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    const std::string file = dir + "/leftover";
    fstest::Put(dir, "leftover");
    const auto run = [&] {
      const rlimit noCore{0, 0};  // SIGQUIT's dump stays off the disk
      if (::setrlimit(RLIMIT_CORE, &noCore) != 0) std::_Exit(2);
      const SignalGuard guard([&](int got) {
        if (got != sig) std::_Exit(1);
        (void)RemoveAll(file);
        EndWithSignal(got);
      });
      ::raise(sig);
      for (;;) ::pause();  // the guard's thread ends the process
    };
    EXPECT_EXIT(run(), ::testing::KilledBySignal(sig), "");
    EXPECT_FALSE(fstest::Exists(file));
  }
  ::unsetenv("KX_SIGNAL_TEST_DIR");
  (void)RemoveAll(dir);
}

// The way test uses it: the callback cancels, the main flow cleans up and
// ends with the signal afterwards.
TEST_F(SignalTest, MainFlowEndsAfterItsCleanup) {
  std::promise<int> seen;
  {
    const SignalGuard guard([&](int sig) { seen.set_value(sig); });
    EXPECT_EQ(guard.Received(), 0);
    guard.EndIfSignalled();  // nothing arrived: returns
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(seen.get_future().get(), SIGTERM);
    EXPECT_EQ(guard.Received(), SIGTERM);
    ASSERT_EQ(::raise(SIGINT), 0);  // swallowed: the callback ran already
  }
  // The guard is gone: the default action is back.
  struct sigaction sa {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);

  const auto endLater = [] {
    const SignalGuard guard([](int) {});
    ::raise(SIGHUP);
    while (guard.Received() == 0) std::this_thread::yield();
    guard.EndIfSignalled();
    std::_Exit(0);
  };
  EXPECT_EXIT(endLater(), ::testing::KilledBySignal(SIGHUP), "");
}

TEST_F(SignalTest, IgnoredSignalsStayIgnored) {
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &old), 0);
  {
    const SignalGuard guard([](int) { std::abort(); });
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    EXPECT_EQ(::raise(SIGHUP), 0);
  }
  ASSERT_EQ(::sigaction(SIGHUP, &old, nullptr), 0);
}

TEST_F(SignalTest, WritesBeyondTheFileSizeLimitFail) {
  const auto run = [] {
    const std::string dir = MakeTempDir("kxfsize").value();
    rlimit lim{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) std::_Exit(2);
    IgnoreFileSizeSignal();
    auto f = File::CreateBelow(dir, "big", 0644);
    if (!f) std::_Exit(3);
    auto st = f->Write(std::string(8192, 'x'));
    (void)RemoveAll(dir);
    std::_Exit(!st && st.error().Text() == dir + "/big: File too large" ? 0 : 4);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
