/*
 * Checks the fake from both sides: a full echo conversation up to a normal exit, a kill while
 * input is blocked, and a start that the program refuses. The host's side reads through
 * LineReader, so the tests also show that buffered output outlives the child's end.
 */
#include "internal/platform/os/process_fake.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(FakeProcess, PlaysTheChild) {
  // An echo child on a thread of its own, as a test of a host would run it.
  std::thread child;
  FakeProcessStarter starter([&](const std::shared_ptr<FakeProcess>& p) -> Status {
    // The copied pointer keeps the process alive for as long as the thread plays it.
    child = std::thread([p] {
      while (auto in = p->ReadStdin(Context())) p->EmitStdout(*in);
      // Must come before Exit, which closes both outputs and would make this text be dropped.
      p->EmitStderr("bye\n");
      p->Exit(ExitStatus{.code = 2});
    });
    return {};
  });
  auto started = starter.Start({.program = "plugin", .args = {"--fast"}});
  ASSERT_TRUE(started);
  auto& p = **started;
  ASSERT_TRUE(p.Write(Context(), "hello\n"));
  LineReader out(p.Stdout(), 16, 64);
  auto line = out.Next(Context());
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "hello");
  // Ends the echo loop: ReadStdin gives nullopt once the input is closed and taken, and the child
  // goes on to exit.
  ASSERT_TRUE(p.CloseStdin());
  EXPECT_EQ(ErrorText(p.Wait().Err()), "exit status 2");
  child.join();
  LineReader err(p.Stderr(), 16, 64);
  EXPECT_EQ(err.Next(Context())->text, "bye");
  EXPECT_EQ(err.Next(Context())->kind, LineKind::End);
  // Input is closed and the child has exited; the closed input is checked first, so this is not
  // "broken pipe".
  EXPECT_EQ(p.Write(Context(), "x").error().Text(), "write |1: file already closed");
  ASSERT_EQ(starter.Started().size(), 1U);
  EXPECT_EQ(starter.Started()[0]->Cmd().args, std::vector<std::string>{"--fast"});
}

TEST(FakeProcess, KillEndsBlockedWritesAndReads) {
  FakeProcessStarter starter;
  auto started = starter.Start({.program = "plugin"});
  ASSERT_TRUE(started);
  auto fake = starter.Started().at(0);
  fake->SetStdinBlocked(true);
  fake->EmitStdout("before\n");
  Status wrote;
  std::thread writer([&] { wrote = fake->Write(Context(), "stuck"); });
  // No need to wait for the writer to block: a write that arrives after the kill fails with the
  // same text.
  fake->Kill();
  writer.join();
  EXPECT_EQ(wrote.error().Text(), "write |1: file already closed");
  EXPECT_EQ(ErrorText(fake->Wait().Err()), KilledStatus().String());
  EXPECT_TRUE(fake->Killed());
  LineReader out(fake->Stdout(), 16, 64);
  EXPECT_EQ(out.Next(Context())->text, "before");
  EXPECT_EQ(out.Next(Context())->kind, LineKind::End);
}

TEST(FakeProcess, StartCanFail) {
  FakeProcessStarter starter([](const std::shared_ptr<FakeProcess>&) -> Status {
    return Fail(R"(exec: "plugin": executable file not found in $PATH)");
  });
  auto started = starter.Start({.program = "plugin"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), R"(exec: "plugin": executable file not found in $PATH)");
  // A process is recorded only after its program succeeds.
  EXPECT_TRUE(starter.Started().empty());
}

}  // namespace
}  // namespace platform
