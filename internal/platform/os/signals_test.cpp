#include "internal/platform/os/signals.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace platform {
namespace {

TEST(SignalGuard, OneAtATimeAndQuietWithoutASignal) {
  {
    const SignalGuard guard([](int) { std::abort(); });
    EXPECT_THROW(SignalGuard([](int) {}), std::logic_error);
    EXPECT_EQ(guard.Received(), 0);
    guard.EndIfSignalled();  // nothing arrived: returns
  }
  // Once the first is gone, the next may come.
  const SignalGuard again([](int) {});
  EXPECT_EQ(again.Received(), 0);
}

}  // namespace
}  // namespace platform
