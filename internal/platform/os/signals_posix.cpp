#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "internal/platform/os/signals.h"

namespace platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// One pipe for the life of the process: the handler writes the signal's
// number into it, the guard's thread reads it. Never closed, so a handler
// that runs late can never write into a descriptor that was reused.
int gPipe[2] = {-1, -1};
std::atomic<bool> gActive{false};

extern "C" void handleSignal(int sig) {
  const int saved = errno;
  const auto b = static_cast<unsigned char>(sig);
  (void)!::write(gPipe[1], &b, 1);  // a full pipe already holds a signal
  errno = saved;
}

bool openPipe() {
  if (gPipe[0] >= 0) return true;
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  gPipe[0] = gPipe[1] = -1;
  return false;
}

void drain() {
  unsigned char buf[64];
  while (::read(gPipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace

struct SignalGuard::State {
  Callback onSignal;
  std::atomic<int> received{0};
  std::atomic<bool> stop{false};
  struct sigaction old[std::size(kSignals)] = {};
  bool installed[std::size(kSignals)] = {};
  std::thread watcher;
};

SignalGuard::SignalGuard(Callback onSignal) : s_(std::make_unique<State>()) {
  if (gActive.exchange(true)) throw std::logic_error("SignalGuard: only one at a time");
  s_->onSignal = std::move(onSignal);
  // Without a pipe the signals keep their default action: the process ends
  // as it would have without the guard.
  if (!openPipe()) return;
  drain();  // a byte from a handler that ran after the previous guard ended
  State* s = s_.get();
  s->watcher = std::thread([s] {
    for (;;) {
      pollfd p{gPipe[0], POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
      if (s->stop.load()) return;
      unsigned char b = 0;
      if (::read(gPipe[0], &b, 1) != 1 || b == 0) continue;
      int none = 0;
      if (s->received.compare_exchange_strong(none, b)) s->onSignal(b);
    }
  });
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = handleSignal;
    sa.sa_flags = SA_RESTART;  // the guarded work goes on until the callback acts
    sigemptyset(&sa.sa_mask);
    if (::sigaction(kSignals[i], nullptr, &s_->old[i]) != 0 || s_->old[i].sa_handler == SIG_IGN) continue;
    s_->installed[i] = ::sigaction(kSignals[i], &sa, nullptr) == 0;
  }
}

SignalGuard::~SignalGuard() {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (s_->installed[i]) ::sigaction(kSignals[i], &s_->old[i], nullptr);
  }
  if (s_->watcher.joinable()) {
    s_->stop.store(true);
    const unsigned char wake = 0;
    (void)!::write(gPipe[1], &wake, 1);
    s_->watcher.join();
  }
  gActive.store(false);
}

int SignalGuard::Received() const { return s_->received.load(); }

void SignalGuard::EndIfSignalled() const {
  if (const int sig = Received(); sig != 0) EndWithSignal(sig);
}

void EndWithSignal(int signal) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(signal, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // only if the signal could not end the process
}

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace platform
