#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_set>

#include "internal/platform/os/path.h"
#include "internal/platform/os/process.h"
#include "internal/platform/os/process_internal.h"
#include "internal/platform/text/ascii.h"
#include "internal/platform/text/quote.h"

extern char** environ;

namespace platform {

namespace {

// The system's text for an errno value, as Go writes it: lower-case initial.
std::string errnoText(int err) {
  const char* d = strerrordesc_np(err);
  std::string s = d != nullptr ? d : "errno " + std::to_string(err);
  if (!s.empty() && !(s.size() > 1 && s[1] == '/')) s[0] = LowerASCII(s[0]);
  return s;
}

Error opError(std::string_view op, std::string_view path, int err) {
  std::string t(op);
  t += ' ';
  t += path;
  t += ": ";
  t += errnoText(err);
  return Error(std::move(t));
}

bool hasNUL(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Go's findExecutable: a file (links followed) with any execute bit.
int findExecutable(const std::string& path, bool* statFailed) {
  struct stat st {};
  *statFailed = false;
  if (hasNUL(path)) {
    *statFailed = true;
    return EINVAL;
  }
  if (::stat(path.c_str(), &st) != 0) {
    *statFailed = true;
    return errno;
  }
  if (!S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0) return 0;
  return EACCES;
}

Error execError(std::string_view name, const std::string& reason) {
  return Error("exec: " + Quote(name) + ": " + reason);
}

// The Go signal names, as ProcessState.String prints them.
std::string signalName(int sig) {
  static constexpr const char* kNames[] = {
      "",
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (sig > 0 && sig < static_cast<int>(std::size(kNames))) return kNames[sig];
  return "signal " + std::to_string(sig);
}

// Entries with the same name: the last one wins, at its own position (as
// Go's process start keeps them).
Result<std::vector<std::string>> dedupEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  bool nul = false;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    const std::string_view kv = *it;
    if (hasNUL(kv)) {
      nul = true;
      continue;
    }
    size_t eq = kv.find('=');
    if (eq == 0) eq = kv.find('=', 1);
    if (eq == std::string_view::npos) {
      if (!kv.empty()) out.emplace_back(kv);
      continue;
    }
    if (!seen.insert(kv.substr(0, eq)).second) continue;
    out.emplace_back(kv);
  }
  if (nul) return Fail("exec: environment variable contains NUL");
  return std::vector<std::string>(out.rbegin(), out.rend());
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void wake(int efd) {
  const uint64_t one = 1;
  (void)!::write(efd, &one, sizeof one);
}

void drainWake(int efd) {
  uint64_t v;
  (void)!::read(efd, &v, sizeof v);
}

// Waits until `fd` is ready for `events` or `efd` has been woken.
void pollBoth(int fd, short events, int efd) {
  pollfd p[2] = {{fd, events, 0}, {efd, POLLIN, 0}};
  while (::poll(p, 2, -1) < 0 && errno == EINTR) {
  }
  if ((p[1].revents & POLLIN) != 0) drainWake(efd);
}

// The children the starter made and has not reaped yet, so that a sweep for
// orphans never takes one of them, and the host's subreaper state while
// children with endDescendants run.
struct Family {
  // Guards everything below; held across each fork, so that a new child is
  // known before any sweep can see it.
  std::mutex mu;
  std::unordered_set<pid_t> kids;
  int reapers = 0;            // running children with endDescendants
  bool ownSubreaper = false;  // the host became a subreaper for them (it was none before)
};

Family& family() {
  static auto* f = new Family();  // never destroyed: children may end during exit
  return *f;
}

void takeReaperLocked(Family& f) {
  if (f.reapers++ > 0) return;
  int already = 0;
  if (::prctl(PR_GET_CHILD_SUBREAPER, &already) == 0 && already == 0) {
    f.ownSubreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  }
}

void dropReaperLocked(Family& f) {
  if (--f.reapers > 0 || !f.ownSubreaper) return;
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
  f.ownSubreaper = false;
}

// Reaps a child of the starter (unless someone else did) and forgets it in
// one step, so that its id is never known while another process holds it.
void reapKnown(pid_t pid, bool endDescendants, bool reap = true) {
  Family& f = family();
  std::lock_guard lk(f.mu);
  siginfo_t ignored{};
  while (reap && ::waitid(P_PID, static_cast<id_t>(pid), &ignored, WEXITED) != 0 && errno == EINTR) {
  }
  f.kids.erase(pid);
  if (endDescendants) dropReaperLocked(f);
}

struct Orphan {
  pid_t pid;
  char state;
  pid_t group;
};

// The children of this process, from /proc (the children lists of
// /proc/self/task need a kernel option that is not always there).
std::vector<Orphan> childrenNow() {
  std::vector<Orphan> out;
  const pid_t self = ::getpid();
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + e->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // The name in parentheses may hold anything; the fields follow the last ')'.
    const char* close = std::strrchr(buf, ')');
    Orphan o{};
    int ppid = 0, group = 0;
    if (close == nullptr || std::sscanf(close + 1, " %c %d %d", &o.state, &ppid, &group) != 3 || ppid != self) {
      continue;
    }
    o.pid = static_cast<pid_t>(std::atoi(e->d_name));
    o.group = group;
    out.push_back(o);
  }
  ::closedir(d);
  return out;
}

// How long a sweep may take; a process that does not go within it (stuck
// in the kernel) is left, already killed.
constexpr auto kSweepLimit = std::chrono::seconds(2);

// Ends what an ended child left: its group (the child is not reaped yet, so
// the id is still its own), then every process that came back to the host
// and is neither a child of the starter nor in the host's group, round by
// round as the children of each killed one come back in turn; reaps them
// all. Only ever signals the host's own unreaped children. Returns how many
// were killed.
int endOrphans(pid_t leader, bool group) {
  if (group) ::kill(-leader, SIGKILL);
  Family& f = family();
  const pid_t ownGroup = ::getpgrp();
  const auto until = std::chrono::steady_clock::now() + kSweepLimit;
  std::unordered_set<pid_t> signalled, unreaped;
  int ended = 0;
  for (;;) {
    bool found = false;
    {
      std::lock_guard lk(f.mu);
      for (const Orphan& o : childrenNow()) {
        if (f.kids.contains(o.pid) || o.group == ownGroup) continue;
        found = true;
        unreaped.insert(o.pid);
        if (o.state != 'Z' && signalled.insert(o.pid).second) ::kill(o.pid, SIGKILL);
      }
    }
    for (auto it = unreaped.begin(); it != unreaped.end();) {
      siginfo_t si{};
      const int rc = ::waitid(P_PID, static_cast<id_t>(*it), &si, WEXITED | WNOHANG);
      if (rc == 0 && si.si_pid == 0) {
        ++it;  // still going
        continue;
      }
      if (rc == 0 && si.si_code == CLD_KILLED && si.si_status == SIGKILL) ++ended;
      it = unreaped.erase(it);
    }
    if (!found && unreaped.empty()) return ended;
    if (std::chrono::steady_clock::now() > until) return ended;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Everything the child needs, prepared before the fork: after it only
// async-signal-safe calls are allowed, so no allocation.
struct Prepared {
  std::string path;
  std::string dir;
  std::vector<std::string> argvStore, envStore;
  std::vector<char*> argv, envp;
  bool ownGroup = false;
  bool dieWithHost = false;
  bool endDescendants = false;
};

struct Spawned {
  int pid = -1;
  int pidfd = -1;
  int in = -1, out = -1, err = -1;  // the host's ends
};

// Moves `fd` to a number above 2, so that the child's dup2 onto 0..2 never
// overwrites another of its pipes (the host may run with 0..2 closed).
bool above2(int& fd) {
  if (fd > 2) return true;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  fd = moved;
  return fd >= 0;
}

[[noreturn]] void childFail(int statusFd, int err) {
  (void)!::write(statusFd, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void childMain(const Prepared& p, int in, int out, int err, int status, pid_t parent) {
  // The starter thread blocks every signal, so no handler of the host can
  // run here; put the handled ones back to default before unblocking.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) != 0) continue;
    if (sig == SIGPIPE || sig == SIGXFSZ || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)) {
      sa = {};
      sa.sa_handler = SIG_DFL;
      (void)::sigaction(sig, &sa, nullptr);
    }
  }
  if (p.ownGroup && ::setpgid(0, 0) != 0) childFail(status, errno);
  // Orphans of its descendants stay below it while it runs, so that a sweep
  // after its end finds them and nothing of another child's.
  if (p.endDescendants && ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) childFail(status, errno);
  if (p.dieWithHost) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFail(status, errno);
    if (::getppid() != parent) ::_exit(127);  // the host died already
  }
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) childFail(status, errno);
  if (!p.dir.empty() && ::chdir(p.dir.c_str()) != 0) childFail(status, errno);
  if (status != 3) {
    if (::dup3(status, 3, O_CLOEXEC) < 0) childFail(status, errno);
    status = 3;
  }
  // Close-on-exec is not enough: libraries of the host open descriptors
  // without it.
  if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
    rlimit rl{};
    const long top =
        ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? static_cast<long>(rl.rlim_cur) : 65536;
    for (long fd = 4; fd < top; ++fd) ::close(static_cast<int>(fd));
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): the child has one thread
  ::execve(p.path.c_str(), p.argv.data(), p.envp.data());
  childFail(status, errno);
}

// Runs on the starter thread.
Result<Spawned> spawn(const Prepared& p) {
  int in[2], out[2], err[2], st[2];
  int* all[] = {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &st[0], &st[1]};
  for (int* fd : all) *fd = -1;
  auto cleanup = [&] {
    for (int* fd : all) closeFd(*fd);
  };
  for (int* pair : {in, out, err, st}) {
    if (::pipe2(pair, O_CLOEXEC) != 0 || !above2(pair[0]) || !above2(pair[1])) {
      const int e = errno;
      cleanup();
      return Fail("pipe: " + errnoText(e));
    }
  }
  // A line of megabytes (an http answer with a 4 MiB body) passes the
  // default 64 KiB pipe in some 90 turns of writer and reader, each a
  // wake-up; 512 KiB takes eleven. A refusal (the user's pipe quota) leaves
  // the default. Still small enough that a child that does not read blocks
  // a writer soon.
  (void)::fcntl(in[1], F_SETPIPE_SZ, 512 << 10);
  const pid_t parent = ::getpid();
  Family& f = family();
  std::unique_lock known(f.mu);
  if (p.endDescendants) takeReaperLocked(f);
  const pid_t pid = ::fork();
  if (pid == 0) childMain(p, in[0], out[1], err[1], st[1], parent);
  if (pid < 0) {
    const int e = errno;
    if (p.endDescendants) dropReaperLocked(f);
    known.unlock();
    cleanup();
    return Fail(opError("fork/exec", p.path, e));
  }
  f.kids.insert(pid);
  known.unlock();

  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  closeFd(st[1]);
  int childErr = 0;
  ssize_t n;
  while ((n = ::read(st[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  closeFd(st[0]);
  if (n > 0) {
    cleanup();
    reapKnown(pid, p.endDescendants);
    return Fail(opError("fork/exec", p.path, childErr));
  }
  Spawned s;
  s.pid = pid;
  s.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // -1 on old kernels: kill() then
  s.in = std::exchange(in[1], -1);
  s.out = std::exchange(out[0], -1);
  s.err = std::exchange(err[0], -1);
  for (int fd : {s.in, s.out, s.err}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return s;
}

// The thread that starts every child. It lives as long as the program, so
// that a parent-death signal (sent when the starting thread ends) means the
// end of the host, and it blocks all signals, so none arrives in a child
// before the child has reset its handlers.
class StarterThread {
 public:
  static StarterThread& Get() {
    static auto* t = new StarterThread();  // never destroyed: the thread never ends
    return *t;
  }

  Result<Spawned> Run(const Prepared& p) {
    std::packaged_task<Result<Spawned>()> task([&p] { return spawn(p); });
    auto result = task.get_future();
    {
      std::lock_guard lk(mu_);
      jobs_.push_back(std::move(task));
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  StarterThread() {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);  // inherited by the new thread
    std::thread([this] { loop(); }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  [[noreturn]] void loop() {
    for (;;) {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      job();
    }
  }

  std::mutex mu_;               // guards jobs_
  std::condition_variable cv_;  // a job arrived
  std::deque<std::packaged_task<Result<Spawned>()>> jobs_;
};

class PosixProcess;

class PipeReader final : public Reader {
 public:
  PipeReader(int fd, const std::atomic<bool>& killed)
      : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), killed_(killed) {}
  ~PipeReader() override {
    closeFd(fd_);
    closeFd(wake_);
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  Result<size_t> Read(const Context& ctx, std::span<char> buf) override {
    std::stop_callback onEnd(ctx.StopToken(), [this] { Wake(); });
    for (;;) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Fail(opError("read", "|0", errno));
      // Buffered output is handed out first, so a kill loses nothing written.
      if (killed_.load()) return 0;
      if (auto e = ctx.Err(); !e) return Fail(e.error());
      pollBoth(fd_, POLLIN, wake_);
    }
  }

  void Wake() const { wake(wake_); }

 private:
  int fd_;
  int wake_;
  const std::atomic<bool>& killed_;
};

class PosixProcess final : public Process {
 public:
  PosixProcess(const Spawned& s, bool ownGroup, bool endDescendants)
      : pid_(s.pid),
        pidfd_(s.pidfd),
        ownGroup_(ownGroup),
        endDescendants_(endDescendants),
        in_(s.in),
        inWake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        out_(s.out, killed_),
        err_(s.err, killed_) {}

  ~PosixProcess() override {
    if (!exit_.Reaped()) {
      Kill();
      (void)Wait();
    }
    closeFd(in_);
    closeFd(inWake_);
    closeFd(pidfd_);
  }

  int Pid() const override { return pid_; }

  Status Write(const Context& ctx, std::string_view data) override {
    std::stop_callback onEnd(ctx.StopToken(), [this] { wake(inWake_); });
    std::lock_guard lk(inMu_);
    while (!data.empty()) {
      if (in_ < 0 || closing_.load() || killing_.load()) return Fail("write |1: file already closed");
      if (auto e = ctx.Err(); !e) return e;
      const ssize_t n = ::write(in_, data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollBoth(in_, POLLOUT, inWake_);
        continue;
      }
      if (killing_.load()) return Fail("write |1: file already closed");  // the pipe went with the child
      return Fail(opError("write", "|1", n < 0 ? errno : EIO));
    }
    return {};
  }

  Status CloseStdin() override {
    closing_.store(true);
    wake(inWake_);
    std::lock_guard lk(inMu_);  // a blocked writer gives up and leaves first
    if (in_ < 0) return Fail("close |1: file already closed");
    closeFd(in_);
    return {};
  }

  Reader& Stdout() override { return out_; }
  Reader& Stderr() override { return err_; }

  ExitStatus Wait() override {
    return exit_.Get(
        [this] {
          // Wait without reaping, so that Kill, under the lock, never
          // signals an id that the system may have given to a new process.
          siginfo_t si{};
          int rc;
          while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
          }
          ExitStatus st;
          if (rc != 0) {
            st.code = -1;  // reaped by someone else
          } else if (si.si_code == CLD_EXITED) {
            st.code = si.si_status;
          } else {
            st.signal = si.si_status;
            st.coreDumped = si.si_code == CLD_DUMPED;
          }
          // Still unreaped, so its id (and its group's) stays its own.
          if (rc == 0 && endDescendants_) ended_.store(endOrphans(pid_, ownGroup_));
          return st;
        },
        [this](const ExitStatus& st) {
          reapKnown(pid_, endDescendants_, st.code != -1);
          closeFd(pidfd_);
        });
  }

  int EndedDescendants() const override { return ended_.load(); }

  void EndStreams() override {
    killing_.store(true);
    killed_.store(true);
    wake(inWake_);
    out_.Wake();
    err_.Wake();
  }

  void Kill() override {
    killing_.store(true);
    exit_.WhileRunning([this] {
      // The group id is the child's id, which cannot be reused while the
      // child is not reaped.
      if (ownGroup_) ::kill(-pid_, SIGKILL);
      if (pidfd_ < 0 || ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0U) != 0) ::kill(pid_, SIGKILL);
    });
    killed_.store(true);
    wake(inWake_);
    out_.Wake();
    err_.Wake();
  }

 private:
  const int pid_;
  ExitOnce exit_;  // its lock guards pidfd_
  int pidfd_;
  const bool ownGroup_;
  const bool endDescendants_;
  std::atomic<int> ended_{0};

  std::atomic<bool> killing_{false};  // set before the kill: a write it breaks fails as closed
  std::atomic<bool> killed_{false};   // set after it: reads give what was written before
  std::atomic<bool> closing_{false};
  std::mutex inMu_;  // guards in_; held by a write for its whole length
  int in_;
  int inWake_;  // ends a blocked write: CloseStdin, Kill, the end of its context
  PipeReader out_, err_;
};

Result<Prepared> prepare(const Command& cmd) {
  Prepared p;
  p.ownGroup = cmd.ownGroup;
  p.dieWithHost = cmd.dieWithHost;
  p.endDescendants = cmd.endDescendants;
  if (cmd.program.empty()) return Fail("exec: no command");
  if (cmd.program.find('/') == std::string::npos) {
    auto found = LookPath(cmd.program);
    if (!found) return Fail(found.error());
    p.path = *found;
  } else {
    p.path = cmd.program;
  }
  std::vector<std::string> env = cmd.env ? *cmd.env : Environ();
  if (!cmd.env && !cmd.dir.empty() && !hasNUL(cmd.dir)) {
    if (char* abs = ::realpath(cmd.dir.c_str(), nullptr)) {
      env.push_back(std::string("PWD=") + abs);
      ::free(abs);
    }
  }
  auto deduped = dedupEnv(env);
  if (!deduped) return Fail(deduped.error());
  p.envStore = std::move(*deduped);
  if (!cmd.dir.empty()) {
    struct stat st {};
    if (hasNUL(cmd.dir)) return Fail(opError("chdir", cmd.dir, EINVAL));
    if (::stat(cmd.dir.c_str(), &st) != 0) return Fail(opError("chdir", cmd.dir, errno));
    p.dir = cmd.dir;
  }
  p.argvStore.push_back(cmd.program);
  p.argvStore.insert(p.argvStore.end(), cmd.args.begin(), cmd.args.end());
  bool nul = hasNUL(p.path);
  for (const auto& a : p.argvStore) nul = nul || hasNUL(a);
  if (nul) return Fail(opError("fork/exec", p.path, EINVAL));
  return p;
}

// The arrays that execve takes, pointing into `p`, which must not move.
void pointArrays(Prepared& p) {
  for (auto& a : p.argvStore) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  for (auto& e : p.envStore) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
}

class PosixStarter final : public ProcessStarter {
 public:
  Result<std::shared_ptr<Process>> Start(const Command& cmd) override {
    auto p = prepare(cmd);
    if (!p) return Fail(p.error());
    pointArrays(*p);
    auto s = StarterThread::Get().Run(*p);
    if (!s) return Fail(s.error());
    return std::make_shared<PosixProcess>(*s, cmd.ownGroup, cmd.endDescendants);
  }
};

}  // namespace

std::string ExitStatus::String() const {
  if (signal == 0) return "exit status " + std::to_string(code);
  std::string s = "signal: " + signalName(signal);
  if (coreDumped) s += " (core dumped)";
  return s;
}

ExitStatus KilledStatus() { return ExitStatus{.signal = SIGKILL}; }

std::shared_ptr<ProcessStarter> SystemProcessStarter() {
  static const auto* starter = new std::shared_ptr<ProcessStarter>(std::make_shared<PosixStarter>());
  return *starter;
}

Result<std::string> LookPath(std::string_view name) {
  bool statFailed = false;
  if (name.find('/') != std::string_view::npos) {
    const std::string path(name);
    const int e = findExecutable(path, &statFailed);
    if (e == 0) return path;
    return Fail(execError(name, statFailed ? opError("stat", path, e).Text() : errnoText(e)));
  }
  const char* pathVar = ::getenv("PATH");
  const std::string_view list = pathVar != nullptr ? pathVar : "";
  size_t pos = 0;
  while (!list.empty() && pos <= list.size()) {
    size_t end = list.find(':', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string dir(list.substr(pos, end - pos));
    pos = end + 1;
    if (dir.empty()) dir = ".";
    std::string path = JoinPath(dir, name);
    if (findExecutable(path, &statFailed) != 0) continue;
    if (path[0] != '/') return Fail(execError(name, "cannot run executable found relative to current directory"));
    return path;
  }
  return Fail(execError(name, "executable file not found in $PATH"));
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

void IgnoreSigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  (void)::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace platform
