// What the tool writes where POSIX systems show it: a plugin that writes
// terminal commands through every channel it has, standard output that
// cannot take the result (a full disk, a reader that has gone), and a run
// whose memory runs out.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/files.h"
#include "tests/e2e/run.h"

extern "C" char** environ;

namespace e2e {
namespace {

// A process plugin in sh: it answers hello, then writes terminal commands,
// carriage returns and forged lines to its standard error, in a log
// message, in a line that is no message, and in its error answer.
const char* const kHostilePlugin = R"(read -r hello
printf '%s\n' '{"id":1,"result":{"protocol":1}}'
read -r resolve
printf 'err\033]0;title\007 \033[2J\rFehler: forged\n' >&2
printf '%s\n' '{"method":"log","params":{"message":"log\u001b[2J\nFehler: forged\u0085\u2028x"}}'
printf 'junk\033[31m\302\233\n'
printf '%s\n' '{"id":2,"error":{"code":"weird","message":"Datei offline: \u001b]0;t\u0007\r\nFehler: forged"}}'
read -r shutdown
)";

TEST(Output, PluginTextNeverDrivesTheTerminal) {
  TempDir d;
  d.Write("p/plugin.json", R"({"id":"feind","name":"Feind","version":"1.0.0","author":"A","type":"process",
    "domains":["feind.example"],"run":{"default":["sh","plugin.sh"]}})");
  d.Write("p/plugin.sh", kHostilePlugin);
  struct Case {
    std::string lang, errorLine;
  } cases[] = {
      {"de_DE.UTF-8", R"(Fehler: Datei offline: \x1b]0;t\a\r\nFehler: forged)"},
      // Translated first, then escaped.
      {"en_US.UTF-8", R"(Error: File offline: \x1b]0;t\a\r\nFehler: forged)"},
  };
  for (const auto& c : cases) {
    const auto o = Kxplugin({"test", d.path + "/p", "http://feind.example/f", "-v"}, c.lang);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(StableTiming(o.out), "Feind 1.0.0, N ms\n");
    // Every message one line, its controls visible; the order of the
    // plugin's channels is not fixed.
    for (const char* line : {
             R"(  · stderr: err\x1b]0;title\a \x1b[2J\rFehler: forged)",
             R"(  · log\x1b[2J\nFehler: forged\u0085\u2028x)",
             R"(  · ungültige Nachricht: junk\x1b[31m\u009b)",
         }) {
      EXPECT_NE(o.err.find("\n" + std::string(line) + "\n"), std::string::npos) << line << "\n" << o.err;
    }
    EXPECT_TRUE(o.err.ends_with("\n" + c.errorLine + "\n")) << o.err;
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\r'), std::string::npos) << o.err;
  }
}

// The links of the result come from the plugin as well: a name with a C1
// control and a URL with an escape sequence are shown, not obeyed.
TEST(Output, LinksNeverDriveTheTerminal) {
  TempDir d;
  d.Write("p/plugin.json", R"({"id":"feind","name":"Feind","version":"1.0.0","author":"A","type":"process",
    "domains":["feind.example"],"run":{"default":["sh","plugin.sh"]}})");
  d.Write("p/plugin.sh", R"(read -r hello
printf '%s\n' '{"id":1,"result":{"protocol":1}}'
read -r resolve
printf '%s\n' '{"id":2,"result":{"links":[{"url":"http://feind.example/f#\u001b[2J","name":"x\u009b2Jy.bin","size":5}]}}'
read -r shutdown
)");
  const auto o = Kxplugin({"test", d.path + "/p", "http://feind.example/f"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(StableTiming(o.out), "Feind 1.0.0, N ms\n→ x\\u009b2Jy.bin (5 Bytes)\n  http://feind.example/f#\\x1b[2J\n");
}

// Runs kxplugin with `out` as its standard output and collects its standard
// error, in a temporary folder that must be empty afterwards.
Output withStdout(const std::vector<std::string>& args, int out) {
  const TempDir tmp;
  std::vector<std::string> store = {Program("kxplugin")};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = {"TMPDIR=" + tmp.path, "LANG=de_DE.UTF-8"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("LC_") && !entry.starts_with("LANG") && !entry.starts_with("TMPDIR="))
      envStore.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int errPipe[2];
  EXPECT_EQ(::pipe(errPipe), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // SIGPIPE at its default, whatever this program does with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipeSet);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(errPipe[1]);
  Output o;
  EXPECT_EQ(rc, 0);
  char buf[4096];
  for (ssize_t n; (n = ::read(errPipe[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    o.err.append(buf, static_cast<size_t>(n));
  }
  ::close(errPipe[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  EXPECT_EQ(Listing(tmp.path), "") << "left in TMPDIR";
  return o;
}

TEST(Output, ResultsThatCannotBeWrittenFail) {
  TempDir d;
  d.Write("p/plugin.json", kManifest);
  ASSERT_EQ(Kxplugin({"pack", d.path + "/p", d.path + "/p.kxp"}).status, 0);
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"check", d.path + "/p"}},
      {{"pack", d.path + "/p", d.path + "/again.kxp"}},
      {{"test", d.path + "/p", "http://a.de/f.bin"}},
      {{"test", d.path + "/p.kxp", "http://a.de/f.bin"}},  // the unpacked folder goes all the same
  };
  for (const auto& c : cases) {
    const auto o = withStdout(c.args, full);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(o.status, 1) << what;
    EXPECT_EQ(o.err, "Fehler: write /dev/stdout: no space left on device\n") << what;
  }
  ::close(full);
}

TEST(Output, AReaderThatHasGoneEndsTheToolByTheSignal) {
  TempDir d;
  d.Write("p/plugin.json", kManifest);
  ASSERT_EQ(Kxplugin({"pack", d.path + "/p", d.path + "/p.kxp"}).status, 0);
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"check", d.path + "/p"},
           std::vector<std::string>{"test", d.path + "/p.kxp", "http://a.de/f.bin"},
       }) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody reads
    const auto o = withStdout(args, fds[1]);
    ::close(fds[1]);
    EXPECT_EQ(o.status, 128 + SIGPIPE) << testing::PrintToString(args);
    EXPECT_EQ(o.err, "") << testing::PrintToString(args);
  }
}

TEST(Output, MemoryRunningOutEndsTheRunCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  // Thirty variables of 10 MB each, within every bound of a step, from a
  // package, in at most 200 MB of address space.
  TempDir d;
  std::string steps = R"({"set":{"a":")" + std::string(1000, 'a') + R"("}})";
  for (int i = 0; i < 4; ++i) steps += R"(,{"set":{"a":"{a}{a}{a}{a}{a}{a}{a}{a}{a}{a}"}})";
  for (int i = 0; i < 30; ++i) steps += R"(,{"set":{"b)" + std::to_string(i) + R"(":"{a}"}})";
  d.Write("p/plugin.json", R"({"id":"satt","name":"Satt","version":"1.0.0","author":"A","type":"rules",
    "domains":["s.example"],"rules":{"resolve":[)" +
                               steps + R"(,{"result":{"url":"{url}"}}]}})");
  ASSERT_EQ(Kxplugin({"pack", d.path + "/p", d.path + "/p.kxp"}).status, 0);
  const TempDir tmp;
  const auto o = e2e::Run({"/bin/sh", "-c", "ulimit -v 200000 && exec \"$0\" \"$@\"", Program("kxplugin"), "test",
                           d.path + "/p.kxp", "http://s.example/f"},
                          {"TMPDIR=" + tmp.path, "LANG=de_DE.UTF-8"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(StableTiming(o.out), "Satt 1.0.0, N ms\n");
  EXPECT_EQ(o.err, "Fehler: zu wenig Arbeitsspeicher\n");
  EXPECT_EQ(Listing(tmp.path), "");  // the unpacked package went
#endif
}

// The same when a process plugin's requests make the host run short, on
// one of the host's own threads.
TEST(Output, MemoryRunningOutOnAPluginsRequestsEndsTheRunCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  TempDir d;
  d.Write("p/plugin.json", R"({"id":"gier","name":"Gier","version":"1.0.0","author":"A","type":"process",
    "domains":["g.example"],"run":{"default":["sh","plugin.sh"]}})");
  // A server that takes connections and never answers, so that the posts
  // stay in the host however fast it could finish them (refused at once, on
  // a loaded machine they went as slowly as the plugin wrote them, and the
  // run ended well).
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(server, 128), 0);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  // Sixty posts of 15 MiB each, written before the plugin reads anything.
  d.Write("p/plugin.sh", R"(read line; echo '{"id":1,"result":{"protocol":1}}'; read line
body=$(head -c 15728640 /dev/zero | tr '\0' a)
i=0; while [ $i -lt 60 ]; do i=$((i+1))
  printf '{"id":"g%d","method":"http","params":{"method":"POST","url":")" +
                             url + R"(","body":"%s"}}\n' $i "$body"
done
echo '{"id":2,"result":{"links":[{"url":"http://127.0.0.1/x.bin"}]}}'
cat >/dev/null
)");
  ASSERT_EQ(Kxplugin({"pack", d.path + "/p", d.path + "/p.kxp"}).status, 0);
  const TempDir tmp;
  const auto o = e2e::Run({"/bin/sh", "-c", "ulimit -v 300000 && exec \"$0\" \"$@\"", Program("kxplugin"), "test",
                           d.path + "/p.kxp", "http://g.example/f"},
                          {"TMPDIR=" + tmp.path, "LANG=de_DE.UTF-8"});
  // Before: std::terminate on a worker, status 134, the folder left.
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(StableTiming(o.out), "Gier 1.0.0, N ms\n");
  // The waiting resolve fails when the plugin is stopped, not at its time
  // limit 85 s later.
  EXPECT_THAT(o.err, testing::AnyOf("Fehler: Plugin wurde beendet\n", "Fehler: zu wenig Arbeitsspeicher\n"));
  EXPECT_EQ(Listing(tmp.path), "");
  ::close(server);
#endif
}

}  // namespace
}  // namespace e2e
