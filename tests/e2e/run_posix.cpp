#include "tests/e2e/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

std::mutex bgMu;
std::set<pid_t> background;  // guarded by bgMu

// Orphans of the programs under test are re-parented to this process, so a
// plugin that outlives the tool shows up as our child.
void adoptOrphans() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

// The children of this process that are alive and not servers of the tests.
// The children lists of /proc/self/task need a kernel option; without them
// every process's parent is looked up.
std::vector<pid_t> liveChildren() {
  std::vector<pid_t> pids;
  std::error_code ec;
  bool listed = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    listed = listed || in.is_open();
    for (pid_t pid; in >> pid;) pids.push_back(pid);
  }
  if (!listed) {
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(e.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 1));
      char state = 0;
      pid_t ppid = 0;
      if (fields >> state >> ppid && ppid == ::getpid()) pids.push_back(std::stoi(name));
    }
  }
  std::lock_guard lock(bgMu);
  std::erase_if(pids, [](pid_t p) { return background.contains(p); });
  return pids;
}

// Reaps exited orphans; gives processes that are being killed a moment to
// go (far more than they need: a loaded machine stretches their end to
// seconds, and only a test that fails waits for all of it), then reports
// and kills whatever still lives.
std::vector<pid_t> leftoverChildren() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    for (int st; ::waitpid(-1, &st, WNOHANG) > 0;) {
    }
    auto pids = liveChildren();
    // A zombie that is not ours to reap yet (a background server's) is gone
    // from the list once reaped; live ones are what matters.
    std::erase_if(pids, [](pid_t p) {
      std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      return close == std::string::npos || line.substr(close + 2, 1) == "Z";
    });
    if (pids.empty() || std::chrono::steady_clock::now() > until) {
      for (pid_t p : pids) ::kill(p, SIGKILL);
      for (pid_t p : pids) ::waitpid(p, nullptr, 0);
      return pids;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A signal for the whole process, as a terminal sends it. Under
// ThreadSanitizer (GCC 12's runtime) a signal can be lost: the kernel may
// pick the runtime's own background thread, which never runs the handler,
// and one that arrives just as a thread enters a blocking wait stays queued
// until the wait ends. There it goes to the main thread once that thread
// is waiting.
void sendInterrupt(pid_t pid, int signal) {
#if defined(__SANITIZE_THREAD__)
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::syscall(SYS_tgkill, pid, pid, signal);
#else
  ::kill(pid, signal);
#endif
}

// Whether a file named `name` lies anywhere below `dir`, which may change
// meanwhile.
bool fileBelow(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name) return true;
  }
  return false;
}

}  // namespace

Output Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
           const Interrupt& interrupt) {
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("LC_ALL=") || entry.starts_with("LC_MESSAGES=") || entry.starts_with("LANG=") ||
        entry.starts_with("LANGUAGE=")) {
      continue;
    }
    envStore.push_back(entry);
  }
  for (const auto& e : env) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = argv;
  std::vector<char*> args;
  for (auto& a : argStore) args.push_back(a.data());
  args.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  adoptOrphans();
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
  }
  Output o;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open = 2;
  bool sent = false;
  const bool watchFiles = interrupt.signal != 0 && !interrupt.whenFile.empty();
  while (open > 0) {
    // A file trigger is looked for every millisecond until it fires.
    if (watchFiles && !sent && fileBelow(interrupt.below, interrupt.whenFile)) {
      sendInterrupt(pid, interrupt.signal);
      sent = true;
    }
    if (poll(fds, 2, watchFiles && !sent ? 1 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        if (!sent && !watchFiles && interrupt.signal != 0 && o.err.find(interrupt.when) != std::string::npos) {
          sendInterrupt(pid, interrupt.signal);
          sent = true;
        }
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return o;
}

bool Speaks(const std::string&) { return true; }

std::string ExecutableDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

Output Kxplugin(const std::vector<std::string>& args, const std::string& lang, const std::string& dir,
                const std::vector<std::string>& extraEnv, const Interrupt& interrupt) {
  std::vector<std::string> argv = {Program("kxplugin")};
  argv.insert(argv.end(), args.begin(), args.end());
  const TempDir tmp;
  std::vector<std::string> env = {"TMPDIR=" + tmp.path};
  if (!lang.empty()) env.push_back("LANG=" + lang);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  Interrupt in = interrupt;
  if (in.below.empty()) in.below = tmp.path;
  Output o = Run(argv, env, dir, in);
  const std::string what = testing::PrintToString(args);
  // Leftovers first: ended, they can no longer write into the folder.
  for (pid_t p : leftoverChildren()) ADD_FAILURE() << "process " << p << " outlived kxplugin " << what;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path)) {
    ADD_FAILURE() << "left in TMPDIR after " << what << ": " << e.path().filename().string();
  }
  return o;
}

struct Background::Proc {
  pid_t pid = -1;
  int out = -1;
};

Background::Background(const std::vector<std::string>& argv) : proc_(std::make_unique<Proc>()) {
  adoptOrphans();
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argStore = argv;
  std::vector<char*> args;
  for (auto& a : argStore) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  std::lock_guard lock(bgMu);
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error(std::string("spawn ") + argv[0] + ": " + std::strerror(rc));
  }
  proc_->pid = pid;
  proc_->out = fds[0];
  background.insert(pid);
  // The first line tells where the server listens; read it byte by byte so
  // that nothing after it is swallowed.
  for (char c; ::read(proc_->out, &c, 1) == 1 && c != '\n';) first_ += c;
}

Background::~Background() {
  ::kill(proc_->pid, SIGTERM);
  ::waitpid(proc_->pid, nullptr, 0);
  ::close(proc_->out);
  std::lock_guard lock(bgMu);
  background.erase(proc_->pid);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kx-e2e-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path = tmpl;
}

}  // namespace e2e
