#pragma once
// In-memory processes for tests of code that starts children: the test plays
// the child through the FakeProcess it is handed, and sees every Command.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/os/process.h"

namespace platform {

class FakeProcess final : public Process {
 public:
  FakeProcess(Command cmd, int pid);
  ~FakeProcess() override;

  // The host's side.
  [[nodiscard]] int Pid() const override;
  [[nodiscard]] Status Write(const Context& ctx, std::string_view data) override;
  [[nodiscard]] Status CloseStdin() override;
  Reader& Stdout() override;
  Reader& Stderr() override;
  [[nodiscard]] ExitStatus Wait() override;
  // A fake child has no descendants.
  [[nodiscard]] int EndedDescendants() const override;
  void EndStreams() override;
  void Kill() override;

  // The child's side, for the test.
  [[nodiscard]] const Command& Cmd() const;
  // Output that the host's readers then get.
  void EmitStdout(std::string_view data);
  void EmitStderr(std::string_view data);
  // The end of an output stream, once the host has read what came before.
  void CloseStdout();
  void CloseStderr();
  // Blocks until the host has written something new or closed its input,
  // and takes what it wrote; nullopt once the input is closed and taken
  // completely, or when `ctx` ends.
  [[nodiscard]] std::optional<std::string> ReadStdin(const Context& ctx);
  // While set, the host's writes block as on a full pipe (a child that no
  // longer reads).
  void SetStdinBlocked(bool blocked);
  // Waits until a write of the host is held by the blocked input; false
  // when none comes within `limit`.
  [[nodiscard]] bool AwaitBlockedWrite(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  [[nodiscard]] bool StdinClosed() const;
  // Ends the child with `st`: closes both outputs, later writes fail with
  // "write |1: broken pipe". Only the first end counts.
  void Exit(ExitStatus st);
  [[nodiscard]] bool Killed() const;

  struct State;

 private:
  Command cmd_;
  int pid_;
  std::shared_ptr<State> s_;
};

class FakeProcessStarter final : public ProcessStarter {
 public:
  // Runs for every start before it returns: an error makes the start fail
  // (nothing is recorded as started); otherwise the test may keep the process
  // to play the child, on a thread of its own if need be.
  using Program = std::function<Status(const std::shared_ptr<FakeProcess>&)>;
  explicit FakeProcessStarter(Program program = {});

  [[nodiscard]] Result<std::shared_ptr<Process>> Start(const Command& cmd) override;

  // Every process started so far, oldest first.
  [[nodiscard]] std::vector<std::shared_ptr<FakeProcess>> Started() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace platform
