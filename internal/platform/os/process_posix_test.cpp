#include "internal/platform/os/process.h"
#include "internal/platform/os/process_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "internal/platform/os/fs.h"
#include "internal/platform/os/fs_testing.h"

namespace platform {
namespace {

Command sh(const std::string& script, std::vector<std::string> args = {}) {
  Command c{.program = "/bin/sh", .args = {"-c", script, "sh"}};
  c.args.insert(c.args.end(), args.begin(), args.end());
  return c;
}

}  // namespace

Command proctest::CatCommand() { return {.program = "/bin/cat"}; }
Command proctest::SleepCommand() { return {.program = "/bin/sleep", .args = {"1000"}}; }

void proctest::SetUpSystem() {
  IgnoreSigpipe();
  // Orphaned grandchildren come to us, so a test can reap them and the
  // check below sees every descendant that was left behind.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void proctest::CheckNoneLeft() {
  int st = 0;
  const pid_t left = ::waitpid(-1, &st, WNOHANG);
  EXPECT_TRUE(left < 0 && errno == ECHILD) << "a child process was left behind: " << left;
}

namespace {

using proctest::ProcessTest;

TEST_F(ProcessTest, ArgumentsEnvironmentAndFolderReachTheChild) {
  auto dir = MakeTempDir("kx-proc-");
  ASSERT_TRUE(dir);
  auto real = RealPath(*dir);
  ASSERT_TRUE(real);
  Command c = sh(R"(printf '%s|' "$0" "$@"; printf '%s|%s|' "$A" "${B-unset}"; pwd; echo oops >&2)", {"x y", "", "*"});
  c.dir = *dir;
  c.env = std::vector<std::string>{"A=1", "B", "A=2"};  // the last A wins
  proctest::Ran r = run(c);
  EXPECT_EQ(r.out, "sh|x y||*|2|unset|" + *real + "\n");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(ErrorText(r.status.Err()), "<nil>");

  // Without an environment of its own the child gets the host's, and PWD
  // names its folder.
  ASSERT_EQ(::setenv("KX_PROC_TEST", "host", 1), 0);
  Command inherit = sh(R"(printf '%s %s' "$KX_PROC_TEST" "$PWD")");
  inherit.dir = *dir;
  EXPECT_EQ(run(inherit).out, "host " + *real);
  ::unsetenv("KX_PROC_TEST");
  ASSERT_TRUE(RemoveAll(*dir));
}

TEST_F(ProcessTest, ExitStatusTexts) {
  struct Case {
    std::string script;
    std::string text;  // as the host logs the end
  } cases[] = {
      {"exit 0", "<nil>"},
      {"exit 2", "exit status 2"},
      {"exit 255", "exit status 255"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -INT $$", "signal: interrupt"},
      // The child gets the default action back although the host ignores it.
      {"kill -PIPE $$", "signal: broken pipe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(run(sh(c.script)).status.Err()), c.text) << c.script;
  }
  EXPECT_EQ((ExitStatus{.signal = 11, .coreDumped = true}).String(), "signal: segmentation fault (core dumped)");
  EXPECT_EQ((ExitStatus{.signal = 40}).String(), "signal: signal 40");
  EXPECT_EQ((ExitStatus{}).String(), "exit status 0");
}

TEST_F(ProcessTest, ChildStartsWithEmptySignalMask) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  proctest::Ran r = run(sh("grep -E '^Sig(Blk|Ign)' /proc/self/status"));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(r.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(ProcessTest, StartFailuresAreReportedAtOnce) {
  auto dir = MakeTempDir("kx-proc-");
  ASSERT_TRUE(dir);
  fstest::Put(*dir, "plain", "#!/bin/sh\n");
  fstest::Put(*dir, "garbage",
              std::string("\x7f"
                          "ELF\x01\x02",
                          6));
  ASSERT_EQ(::chmod((*dir + "/garbage").c_str(), 0755), 0);
  const proctest::StartFailure cases[] = {
      {{.program = "/nonexistent/prog"}, "fork/exec /nonexistent/prog: no such file or directory"},
      {{.program = *dir + "/plain"}, "fork/exec " + *dir + "/plain: permission denied"},
      {{.program = *dir + "/garbage"}, "fork/exec " + *dir + "/garbage: exec format error"},
      {{.program = *dir}, "fork/exec " + *dir + ": permission denied"},
      {{.program = "kx-no-such-program"}, R"(exec: "kx-no-such-program": executable file not found in $PATH)"},
      {{.program = "/bin/true", .dir = "/nonexistent"}, "chdir /nonexistent: no such file or directory"},
      {{.program = "/bin/true", .args = {std::string("a\0b", 3)}}, "fork/exec /bin/true: invalid argument"},
      {{.program = std::string("/bin/true\0x", 11)}, std::string("fork/exec /bin/true\0x: invalid argument", 39)},
      {{.program = std::string("tr\0ue", 5)}, R"(exec: "tr\x00ue": executable file not found in $PATH)"},
      {{.program = "/bin/true", .env = std::vector<std::string>{std::string("A=\0", 3)}},
       "exec: environment variable contains NUL"},
      {{.program = ""}, "exec: no command"},
  };
  proctest::ExpectStartFailures(cases);
  ASSERT_TRUE(RemoveAll(*dir));
}

class PathEnv {
 public:
  explicit PathEnv(const std::string& path) {
    if (const char* old = ::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathEnv() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST_F(ProcessTest, LookPath) {
  auto dir = MakeTempDir("kx-path-");
  ASSERT_TRUE(dir);
  fstest::Put(*dir, "bin/tool", "#!/bin/sh\necho found \"$0\"\n");
  fstest::Put(*dir, "bin/plain", "#!/bin/sh\n");
  fstest::Put(*dir, "tool", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((*dir + "/bin/tool").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((*dir + "/tool").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((*dir + "/bin/sub").c_str(), 0755), 0);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir->c_str()), 0);

  const std::string bin = *dir + "/bin";
  const std::string dot = R"(: cannot run executable found relative to current directory)";
  struct Case {
    std::string path, name, want;  // want: the path found, or the error
    bool ok;
  } cases[] = {
      {bin, "tool", bin + "/tool", true},
      {"/nonexistent:" + bin + "//", "tool", bin + "/tool", true},
      {bin, "plain", R"(exec: "plain": executable file not found in $PATH)", false},
      {bin, "sub", R"(exec: "sub": executable file not found in $PATH)", false},
      {"", "tool", R"(exec: "tool": executable file not found in $PATH)", false},
      {"bin", "tool", R"(exec: "tool")" + dot, false},
      {"/nonexistent::" + bin, "tool", R"(exec: "tool")" + dot, false},  // the empty entry is "."
      {"", "bin/tool", "bin/tool", true},
      {"", "./bin/missing", R"(exec: "./bin/missing": stat ./bin/missing: no such file or directory)", false},
      {"", "bin/plain", R"(exec: "bin/plain": permission denied)", false},
  };
  for (const auto& c : cases) {
    PathEnv env(c.path);
    auto got = LookPath(c.name);
    EXPECT_EQ(got.has_value(), c.ok) << c.path << " " << c.name;
    EXPECT_EQ(got ? *got : got.error().Text(), c.want) << c.path << " " << c.name;
  }
  {
    // Start looks a bare name up and runs what it found.
    PathEnv env(bin);
    EXPECT_EQ(run({.program = "tool"}).out, "found " + bin + "/tool\n");
    auto relative = SystemProcessStarter()->Start({.program = "tool", .dir = "/"});
    PathEnv rel("bin");
    auto refused = SystemProcessStarter()->Start({.program = "tool"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), R"(exec: "tool")" + dot);
    ASSERT_TRUE(relative.has_value());
    (void)(*relative)->Wait();
  }
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(RemoveAll(*dir));
}

TEST_F(ProcessTest, WriteToAGoneChildIsAnError) {
  auto p = start(sh("exec 0<&-; echo closed"));
  ASSERT_TRUE(p);
  EXPECT_EQ(proctest::ReadAll(p->Stdout()), "closed\n");
  auto w = p->Write(Context(), "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "write |1: broken pipe");
  (void)p->Wait();
}

// A child in a group of its own whose script prints a process id first.
struct Parent {
  std::shared_ptr<Process> p;
  std::unique_ptr<LineReader> lines;
  pid_t descendant = 0;
};

Parent startParent(const std::string& script) {
  Command c = sh(script);
  c.ownGroup = true;
  Parent r;
  auto p = SystemProcessStarter()->Start(c);
  if (!p) return r;
  r.p = *p;
  r.lines = std::make_unique<LineReader>(r.p->Stdout(), 64, 64);
  if (auto first = r.lines->Next(Context())) r.descendant = std::atoi(std::string(first->text).c_str());
  return r;
}

TEST_F(ProcessTest, KillEndsTheWholeGroup) {
  auto [p, lines, grandchild] = startParent("echo early >&2; sleep 1000 & echo $!; wait");
  ASSERT_TRUE(p);
  ASSERT_GT(grandchild, 0);
  p->Kill();
  EXPECT_EQ(ErrorText(p->Wait().Err()), "signal: killed");
  // What the child wrote before is still there.
  EXPECT_EQ(proctest::ReadAll(p->Stderr()), "early\n");
  int st = 0;
  ASSERT_EQ(::waitpid(grandchild, &st, 0), grandchild);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  p->Kill();  // after the reaping: nothing to hit
}

TEST_F(ProcessTest, ReadsEndAfterKillEvenWhenAnEscapedChildHoldsThePipe) {
  auto [p, lines, escaped] = startParent("setsid sleep 1000 & echo $!; wait");
  ASSERT_TRUE(p);
  ASSERT_GT(escaped, 0);
  p->Kill();
  (void)p->Wait();
  auto end = lines->Next(Context());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, LineKind::End);
  ::kill(escaped, SIGKILL);
  int st = 0;
  ASSERT_EQ(::waitpid(escaped, &st, 0), escaped);
}

Command endingAll(const std::string& script) {
  Command c = sh(script);
  c.ownGroup = true;
  c.endDescendants = true;
  return c;
}

// Whether `pid` is a process that has not ended.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// However its descendants hold on to its output, in its group, in sessions
// of their own or below a daemon, they end with the child; what it wrote is
// still read, and nothing is left to reap (TearDown). Each script prints
// "ready" once its descendants are in place, then ends at the end of its
// input.
TEST_F(ProcessTest, DescendantsEndWithTheChild) {
  struct Case {
    std::string script;
    int ended;
  };
  const Case cases[] = {
      {"echo ready; read x", 0},
      {"sleep 1000 & echo ready; read x", 1},
      {"(setsid sleep 1000 &); echo ready; read x", 1},
      {"(setsid sh -c 'sleep 1000 & (sleep 1000 &); echo ready; exec sleep 1000' &); sleep 1000 & read x", 4},
      {"(setsid sh -c 'exec >/dev/null 2>&1 </dev/null; exec sleep 1000' &); echo ready; read x", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto p = start(endingAll(c.script));
    ASSERT_TRUE(p);
    LineReader lines(p->Stdout(), 64, 64);
    auto ready = lines.Next(Context());
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->text, "ready");
    EXPECT_TRUE(p->CloseStdin());
    (void)p->Wait();
    EXPECT_EQ(p->EndedDescendants(), c.ended);
    auto end = lines.Next(Context());
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, LineKind::End);
  }
}

// The sweep takes only what came back from the ended child: the host's
// other children, started here or elsewhere, and the daemon of another such
// child that still runs are left alone.
TEST_F(ProcessTest, EndingDescendantsSparesEveryoneElse) {
  auto known = start(proctest::SleepCommand());
  ASSERT_TRUE(known);
  const pid_t own = ::fork();
  if (own == 0) {
    ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(own, 0);
  auto other = start(endingAll("(setsid sleep 1000 & echo $!); read x"));
  ASSERT_TRUE(other);
  LineReader lines(other->Stdout(), 64, 64);
  auto first = lines.Next(Context());
  ASSERT_TRUE(first);
  const pid_t daemon = std::atoi(std::string(first->text).c_str());
  ASSERT_GT(daemon, 0);

  auto ended = start(endingAll("(setsid sleep 1000 &); exit 0"));
  ASSERT_TRUE(ended);
  (void)ended->Wait();
  EXPECT_EQ(ended->EndedDescendants(), 1);
  EXPECT_TRUE(running(known->Pid()));
  EXPECT_TRUE(running(own));
  EXPECT_TRUE(running(daemon));

  EXPECT_TRUE(other->CloseStdin());
  (void)other->Wait();
  EXPECT_EQ(other->EndedDescendants(), 1);
  EXPECT_FALSE(running(daemon));
  known->Kill();
  (void)known->Wait();
  ::kill(own, SIGKILL);
  ASSERT_EQ(::waitpid(own, nullptr, 0), own);
}

// The host is a subreaper only while such children run, and only if it was
// none before.
TEST_F(ProcessTest, HostIsASubreaperWhileChildrenThatEndTheirDescendantsRun) {
  const auto run = [] {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 0) != 0) std::_Exit(2);
    auto p = SystemProcessStarter()->Start(endingAll("read x"));
    if (!p) std::_Exit(3);
    int during = 0, after = 1;
    ::prctl(PR_GET_CHILD_SUBREAPER, &during);
    (void)(*p)->CloseStdin();
    (void)(*p)->Wait();
    ::prctl(PR_GET_CHILD_SUBREAPER, &after);
    std::_Exit(during == 1 && after == 0 ? 0 : 4);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  int now = 0;
  ::prctl(PR_GET_CHILD_SUBREAPER, &now);
  EXPECT_EQ(now, 1);  // this suite's own setting stays
}

// EndStreams: what was written is read, then the end, while a process
// that nothing ended still holds the pipe.
TEST_F(ProcessTest, EndStreamsEndsReadsThatAHeldPipeWouldBlock) {
  auto p = start(sh("echo written; sleep 1000 & echo $! >&2"));
  ASSERT_TRUE(p);
  (void)p->Wait();
  EXPECT_EQ(p->EndedDescendants(), 0);
  p->EndStreams();
  EXPECT_EQ(proctest::ReadAll(p->Stdout()), "written\n");
  const pid_t left = std::atoi(proctest::ReadAll(p->Stderr()).c_str());
  ASSERT_GT(left, 0);
  auto w = p->Write(Context(), "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "write |1: file already closed");
  ::kill(left, SIGKILL);
  ASSERT_EQ(::waitpid(left, nullptr, 0), left);
}

TEST_F(ProcessTest, OnlyTheThreePipesReachTheChild) {
  // Descriptors without close-on-exec, as some libraries open them.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // Another child running at the same time must not see this one's pipes.
  auto other = start({.program = "/bin/cat"});
  ASSERT_TRUE(other);
  // The shell's own descriptors, listed from its child.
  proctest::Ran r = run(sh("ls /proc/$$/fd"));
  EXPECT_EQ(r.out, "0\n1\n2\n");
  EXPECT_TRUE(other->CloseStdin());
  (void)other->Wait();
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(sock);
}

TEST_F(ProcessTest, DestroyingARunningProcessEndsIt) {
  Command c = sh("sleep 1000 & wait");
  c.ownGroup = true;
  auto p = start(c);
  ASSERT_TRUE(p);
  p.reset();
  // Reap the grandchild that the kill ended; TearDown then finds nothing.
  int st = 0;
  while (::waitpid(-1, &st, 0) > 0) {
  }
}

}  // namespace
}  // namespace platform
