#pragma once
// The termination signals a user sends (Ctrl-C, Ctrl-\, kill, a closed
// terminal) as events: while a SignalGuard lives, SIGINT, SIGTERM, SIGHUP and
// SIGQUIT no longer end the process but run a callback on a thread of the
// guard's own, outside any signal handler, so it may lock, remove files and
// cancel work. Ending the process as the signal would have (for SIGQUIT with
// its core dump, where the limits allow one) is left to the caller, once it
// has cleaned up.
//
// On Windows the events are the console's: Ctrl-C and Ctrl-Break arrive as
// SIGINT, closing the console, logging off and shutting down as SIGTERM.

#include <functional>
#include <memory>

namespace platform {

class SignalGuard {
 public:
  using Callback = std::function<void(int signal)>;

  // Starts the handling. Only the first signal runs `onSignal`; later ones
  // are swallowed while the guard lives. A signal that the process ignored
  // when the guard was made (nohup) stays ignored. One guard at a time: a
  // second one while the first lives is a programming error (it throws).
  explicit SignalGuard(Callback onSignal);
  // Restores the previous handling, after a running callback has returned.
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // The signal that arrived, 0 while none has.
  [[nodiscard]] int Received() const;
  // Ends the process with the signal that arrived, if one did; returns
  // otherwise.
  void EndIfSignalled() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Ends the process as `signal` ends it by default, so that the parent sees
// the signal (a shell shows status 128 + signal): restores the default
// action and raises it. On Windows it exits with 0xC000013A, the status of a
// console program that Ctrl-C ended, for every signal. Runs no destructors
// and flushes no stream (a stream locked by a blocked writer would hang it);
// safe while other threads run.
[[noreturn]] void EndWithSignal(int signal);

// Makes a write beyond the file-size limit fail with "File too large" in
// place of the signal that would kill the process. Nothing to do on Windows.
void IgnoreFileSizeSignal();

}  // namespace platform
