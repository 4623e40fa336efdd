// Child processes: what holds on every system. Each system's own file
// supplies the children (proctest::CatCommand, SleepCommand) and its own
// cases.

#include "internal/platform/os/process.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/platform/os/linereader.h"
#include "internal/platform/os/process_testing.h"

namespace platform {
namespace {

using proctest::ProcessTest;
using proctest::ReadAll;

// The cat child ends by itself only when its input ends, so ReadAll would block here if CloseStdin
// did not really close the pipe.
TEST_F(ProcessTest, ClosedInputIsTheChildsEndOfInput) {
  auto p = start(proctest::CatCommand());
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Write(Context(), "hello\n"));
  ASSERT_TRUE(p->CloseStdin());
  EXPECT_EQ(ReadAll(p->Stdout()), "hello\n");
  EXPECT_EQ(ErrorText(p->Wait().Err()), "<nil>");

  // Once closed, the input stays closed: a later write and a second close each return an error,
  // even though the child has already been reaped.
  auto w = p->Write(Context(), "again");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "write |1: file already closed");
  auto c = p->CloseStdin();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "close |1: file already closed");
}

// A second thread makes the write while this one ends it. The ending may come before the write has
// begun or while it is blocked; the expected error is the same either way.
TEST_F(ProcessTest, BlockedWriteEndsWithItsContextTheCloseOrTheKill) {
  // The child never reads; 1 MiB cannot fit into the pipe.
  const std::string big(1 << 20, 'x');
  enum How { kCancel, kClose, kKill };
  for (const How how : {kCancel, kClose, kKill}) {
    SCOPED_TRACE(how);
    auto p = start(proctest::SleepCommand());
    ASSERT_TRUE(p);
    auto [ctx, cancel] = WithCancel(Context());
    // Set by the writer thread, so it may be read only after the join.
    Status got;
    std::thread writer([&] { got = p->Write(ctx, big); });
    if (how == kCancel) {
      cancel();
    } else if (how == kClose) {
      EXPECT_TRUE(p->CloseStdin());
    } else {
      p->Kill();
    }
    writer.join();
    ASSERT_FALSE(got);
    if (how == kCancel) {
      EXPECT_TRUE(got.error().Is(ErrCanceled));
    } else {
      EXPECT_EQ(got.error().Text(), "write |1: file already closed");
    }
    // After a cancel or a close the child still sleeps, and Wait would block without this. In the
    // kill case it is a second Kill, which must not change the status.
    p->Kill();
    EXPECT_EQ(ErrorText(p->Wait().Err()), KilledStatus().String());
  }
}

TEST_F(ProcessTest, BlockedReadEndsWithItsContext) {
  auto p = start(proctest::SleepCommand());
  ASSERT_TRUE(p);
  auto [ctx, cancel] = WithCancel(Context());
  // Runs beside the read, so the cancel may land before it or during it.
  std::thread canceller([&, cancel = cancel] { cancel(); });
  char buf[16];
  auto n = p->Stdout().Read(ctx, buf);
  canceller.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().Is(ErrCanceled));
  p->Kill();
  (void)p->Wait();
}

TEST_F(ProcessTest, ChildOutlivesTheThreadThatStartedIt) {
  // On POSIX the parent-death signal follows the starting thread; starts go
  // through a thread that lives on.
  std::shared_ptr<Process> p;
  // The join ensures that the starting thread has ended before the child is used.
  std::thread([&] {
    Command c = proctest::CatCommand();
    c.dieWithHost = true;
    p = start(c);
  }).join();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Write(Context(), "alive\n"));
  // Reads one line, not the whole stream: cat keeps its output open until its input closes below.
  LineReader lines(p->Stdout(), 64, 64);
  auto line = lines.Next(Context());
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "alive");
  ASSERT_TRUE(p->CloseStdin());
  EXPECT_EQ(ErrorText(p->Wait().Err()), "<nil>");
}

// Code 0 has a text but is no error; code 3 gives "exit status 3" as its error.
TEST(ExitStatus, Texts) {
  EXPECT_EQ((ExitStatus{}).String(), "exit status 0");
  EXPECT_EQ(ErrorText((ExitStatus{}).Err()), "<nil>");
  EXPECT_EQ(ErrorText((ExitStatus{.code = 3}).Err()), "exit status 3");
}

}  // namespace
}  // namespace platform
