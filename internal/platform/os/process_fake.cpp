/*
 * Plays a child process in memory. Host calls and test calls meet in one mutex-guarded state: a
 * host write appends to `in` until ReadStdin takes it, and emitted text waits in `out` until a
 * reader drains it. Waiters share one condition variable, each with its own predicate. Kill, Exit
 * and EndStreams set flags that also release blocked writes and reads. The starter numbers a
 * process, runs the program on it, and records it only if that succeeded.
 */
#include "internal/platform/os/process_fake.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

class FakeReader final : public Reader {
 public:
  FakeReader(FakeProcess::State& s, int which) : s_(s), which_(which) {}
  Result<size_t> Read(const Context& ctx, std::span<char> buf) override;

 private:
  FakeProcess::State& s_;
  int which_;
};

}  // namespace

struct FakeProcess::State {
  std::mutex mu;                   // guards everything below but the readers
  std::condition_variable_any cv;  // any change
  std::string out[2];              // written by the test, not yet read by the host
  bool outClosed[2] = {false, false};
  std::string in;         // written by the host, not yet taken by the test
  int writesWaiting = 0;  // host writes held by a blocked input
  bool inClosed = false;
  bool inBlocked = false;
  bool killed = false;
  bool streamsEnded = false;
  std::optional<ExitStatus> exit;
  // Each reader refers back to the State that holds it, so a State must stay at one address, and a
  // Reader& is good only while it lives.
  FakeReader readers[2] = {FakeReader(*this, 0), FakeReader(*this, 1)};

  void emit(int which, std::string_view data) {
    std::lock_guard lk(mu);
    // Output after the end of its stream is dropped without an error.
    if (outClosed[which]) return;
    out[which] += data;
    cv.notify_all();
  }
  void closeOut(int which) {
    std::lock_guard lk(mu);
    outClosed[which] = true;
    cv.notify_all();
  }
};

Result<size_t> FakeReader::Read(const Context& ctx, std::span<char> buf) {
  std::unique_lock lk(s_.mu);
  auto& data = s_.out[which_];
  (void)s_.cv.wait(lk, ctx.StopToken(), [&] { return !data.empty() || s_.outClosed[which_]; });
  // Buffered data goes out first, even after a close or once the context has ended.
  if (data.empty()) {
    if (s_.outClosed[which_]) return 0;
    return Fail(ctx.Err().error());
  }
  const size_t n = std::min(buf.size(), data.size());
  std::memcpy(buf.data(), data.data(), n);
  data.erase(0, n);
  return n;
}

FakeProcess::FakeProcess(Command cmd, int pid) : cmd_(std::move(cmd)), pid_(pid), s_(std::make_shared<State>()) {}
FakeProcess::~FakeProcess() = default;

int FakeProcess::Pid() const { return pid_; }

Status FakeProcess::Write(const Context& ctx, std::string_view data) {
  std::unique_lock lk(s_->mu);
  // The ends count as free too, so that a held write wakes and fails below instead of waiting for
  // an unblock.
  const auto free = [&] { return !s_->inBlocked || s_->inClosed || s_->killed || s_->streamsEnded || s_->exit; };
  if (!free()) {
    ++s_->writesWaiting;
    s_->cv.notify_all();
    (void)s_->cv.wait(lk, ctx.StopToken(), free);
    --s_->writesWaiting;
  }
  // Kill sets both `killed` and `exit`, so this check must come before the broken-pipe one for a
  // killed child to report a closed file.
  if (s_->killed || s_->inClosed || s_->streamsEnded) return Fail("write |1: file already closed");
  if (s_->exit) return Fail("write |1: broken pipe");
  // A write held until its context ended gets here with nothing appended: data is taken whole or
  // not at all.
  if (auto e = ctx.Err(); !e) return e;
  s_->in += data;
  s_->cv.notify_all();
  return {};
}

Status FakeProcess::CloseStdin() {
  std::lock_guard lk(s_->mu);
  if (s_->inClosed) return Fail("close |1: file already closed");
  s_->inClosed = true;
  s_->cv.notify_all();
  return {};
}

Reader& FakeProcess::Stdout() { return s_->readers[0]; }
Reader& FakeProcess::Stderr() { return s_->readers[1]; }

ExitStatus FakeProcess::Wait() {
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [&] { return s_->exit.has_value(); });
  return *s_->exit;
}

int FakeProcess::EndedDescendants() const { return 0; }

void FakeProcess::EndStreams() {
  {
    std::lock_guard lk(s_->mu);
    s_->streamsEnded = true;
    s_->cv.notify_all();
  }
  // closeOut takes the same non-recursive lock, so the block above must have released it.
  s_->closeOut(0);
  s_->closeOut(1);
}

void FakeProcess::Kill() {
  {
    std::lock_guard lk(s_->mu);
    s_->killed = true;
    s_->cv.notify_all();
  }
  Exit(KilledStatus());
}

const Command& FakeProcess::Cmd() const { return cmd_; }
void FakeProcess::EmitStdout(std::string_view data) { s_->emit(0, data); }
void FakeProcess::EmitStderr(std::string_view data) { s_->emit(1, data); }
void FakeProcess::CloseStdout() { s_->closeOut(0); }
void FakeProcess::CloseStderr() { s_->closeOut(1); }

std::optional<std::string> FakeProcess::ReadStdin(const Context& ctx) {
  std::unique_lock lk(s_->mu);
  (void)s_->cv.wait(lk, ctx.StopToken(), [&] { return !s_->in.empty() || s_->inClosed; });
  if (s_->in.empty()) return std::nullopt;
  // Takes everything at once: writes of "a" and "b" before one call come back as "ab".
  return std::exchange(s_->in, {});
}

bool FakeProcess::AwaitBlockedWrite(std::chrono::milliseconds limit) const {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, limit, [&] { return s_->writesWaiting > 0; });
}

void FakeProcess::SetStdinBlocked(bool blocked) {
  std::lock_guard lk(s_->mu);
  s_->inBlocked = blocked;
  s_->cv.notify_all();
}

bool FakeProcess::StdinClosed() const {
  std::lock_guard lk(s_->mu);
  return s_->inClosed;
}

void FakeProcess::Exit(ExitStatus st) {
  std::lock_guard lk(s_->mu);
  // A Kill after an Exit keeps the first status, though Killed() still turns true.
  if (s_->exit) return;
  s_->exit = st;
  s_->outClosed[0] = s_->outClosed[1] = true;
  s_->cv.notify_all();
}

bool FakeProcess::Killed() const {
  std::lock_guard lk(s_->mu);
  return s_->killed;
}

struct FakeProcessStarter::State {
  Program program;
  std::mutex mu;  // guards started and nextPid
  std::vector<std::shared_ptr<FakeProcess>> started;
  int nextPid = 1000;
};

FakeProcessStarter::FakeProcessStarter(Program program) : s_(std::make_shared<State>()) {
  s_->program = std::move(program);
}

Result<std::shared_ptr<Process>> FakeProcessStarter::Start(const Command& cmd) {
  int pid;
  {
    std::lock_guard lk(s_->mu);
    // Taken before the program runs, so a failed start uses up its number: if 1000 fails, the next
    // is 1001.
    pid = s_->nextPid++;
  }
  auto p = std::make_shared<FakeProcess>(cmd, pid);
  // Runs without the lock, so the program may itself call Started, which does not list the new
  // process yet.
  if (s_->program) {
    if (auto st = s_->program(p); !st) return Fail(st.error());
  }
  std::lock_guard lk(s_->mu);
  s_->started.push_back(p);
  return std::shared_ptr<Process>(p);
}

std::vector<std::shared_ptr<FakeProcess>> FakeProcessStarter::Started() const {
  std::lock_guard lk(s_->mu);
  return s_->started;
}

}  // namespace platform
