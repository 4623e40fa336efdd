// Console control events as signals, the way Go's runtime maps them:
// Ctrl-C and Ctrl-Break are SIGINT, closing the console window, logging off
// and shutting down are SIGTERM.

#include <windows.h>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "internal/platform/os/signals.h"

namespace platform {

namespace {

// Made once and never closed, so that a handler that runs late never sets a
// handle that was reused.
HANDLE gEvent = nullptr;
std::atomic<int> gPending{0};
std::atomic<bool> gActive{false};

BOOL WINAPI onCtrl(DWORD type) {
  if (!gActive.load()) return FALSE;  // the next handler, in the end the system's
  const bool ending = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  int none = 0;
  gPending.compare_exchange_strong(none, ending ? SIGTERM : SIGINT);
  ::SetEvent(gEvent);
  // After these the system ends the process as soon as the handler returns
  // (or a few seconds later in any case): hold it, so the cleanup can run
  // and end the process itself.
  if (ending) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

struct SignalGuard::State {
  Callback onSignal;
  std::atomic<int> received{0};
  std::atomic<bool> stop{false};
  bool installed = false;
  std::thread watcher;
};

SignalGuard::SignalGuard(Callback onSignal) : s_(std::make_unique<State>()) {
  if (gActive.exchange(true)) throw std::logic_error("SignalGuard: only one at a time");
  s_->onSignal = std::move(onSignal);
  if (gEvent == nullptr) gEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Without an event the events keep their default action: the process ends
  // as it would have without the guard.
  if (gEvent == nullptr) return;
  gPending.store(0);  // from a handler that ran after the previous guard ended
  ::ResetEvent(gEvent);
  State* s = s_.get();
  s->watcher = std::thread([s] {
    for (;;) {
      ::WaitForSingleObject(gEvent, INFINITE);
      if (s->stop.load()) return;
      const int sig = gPending.load();
      if (sig == 0) continue;
      int none = 0;
      if (s->received.compare_exchange_strong(none, sig)) s->onSignal(sig);
    }
  });
  // Ctrl-C that the process ignores (started in a group of its own, or told
  // so by its parent) never reaches a handler, so it stays ignored.
  s_->installed = ::SetConsoleCtrlHandler(onCtrl, TRUE) != 0;
}

SignalGuard::~SignalGuard() {
  if (s_->installed) ::SetConsoleCtrlHandler(onCtrl, FALSE);
  if (s_->watcher.joinable()) {
    s_->stop.store(true);
    ::SetEvent(gEvent);
    s_->watcher.join();
  }
  gActive.store(false);
}

int SignalGuard::Received() const { return s_->received.load(); }

void SignalGuard::EndIfSignalled() const {
  if (const int sig = Received(); sig != 0) EndWithSignal(sig);
}

// A console program that the system's default handler ends, as Ctrl-C ends
// a Go program that does not catch it, exits with STATUS_CONTROL_C_EXIT,
// whichever event it was; a shell shows that status.
void EndWithSignal(int /*signal*/) {
  ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  for (;;) ::Sleep(INFINITE);  // TerminateProcess on the own process does not return
}

// Windows has no file-size signal: a write beyond a limit fails.
void IgnoreFileSizeSignal() {}

}  // namespace platform
