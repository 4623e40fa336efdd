#pragma once
// Helpers for the tests of real child processes on either system. Test code
// only.

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "internal/platform/os/process.h"

namespace platform::proctest {

// What a child wrote and how it ended.
struct Ran {
  std::string out, err;
  ExitStatus status;
};

// The stream up to its end (or a failed read).
inline std::string ReadAll(Reader& r) {
  std::string all;
  char buf[4096];
  for (;;) {
    auto n = r.Read(Context(), buf);
    if (!n || *n == 0) return all;
    all.append(buf, *n);
  }
}

// Starts `c` with the system's starter; null (and a failed expectation) when
// that fails.
inline std::shared_ptr<Process> Start(const Command& c) {
  auto p = SystemProcessStarter()->Start(c);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Text());
  return p ? *p : nullptr;
}

// Starts `c` with its input closed and collects both outputs and the end.
inline Ran Run(const Command& c) {
  auto p = Start(c);
  if (!p) return {};
  EXPECT_TRUE(p->CloseStdin());
  Ran r;
  r.out = ReadAll(p->Stdout());
  r.err = ReadAll(p->Stderr());
  r.status = p->Wait();
  return r;
}

// A start that must fail, and the error's text.
struct StartFailure {
  Command cmd;
  std::string text;
};

inline void ExpectStartFailures(std::span<const StartFailure> cases) {
  for (const auto& c : cases) {
    auto p = SystemProcessStarter()->Start(c.cmd);
    ASSERT_FALSE(p.has_value()) << c.text;
    EXPECT_EQ(p.error().Text(), c.text);
  }
}

// This system's part, defined by its own test file: a child that copies its
// input to its output, one that sleeps without reading, what the suite sets
// up once, and the check after each test that no child was left behind.
[[nodiscard]] Command CatCommand();
[[nodiscard]] Command SleepCommand();
void SetUpSystem();
void CheckNoneLeft();

class ProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetUpSystem(); }
  void TearDown() override { CheckNoneLeft(); }

  static std::shared_ptr<Process> start(const Command& c) { return proctest::Start(c); }
  static Ran run(const Command& c) { return proctest::Run(c); }
};

}  // namespace platform::proctest
