// Starting, greeting, watching and stopping real plugin processes.

#include <gtest/gtest.h>

#include <future>
#include <httplib.h>

#include "internal/hosters/client.h"
#include "internal/platform/clock_fake.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/net/http/http.h"
#include "internal/platform/os/path.h"
#include "internal/platform/os/win32/win32_error.h"
#include "internal/plugins/process/plugin.h"
#include "internal/plugins/process/plugin_testing.h"

namespace plugins::process {
namespace {

using platform::Context;
using std::chrono::seconds;
using testing::FakeFolder;
using testing::LogSink;

std::string text(const platform::Result<std::vector<hosters::Link>>& r) {
  return r ? "ok " + r->front().URL + (r->front().Package.empty() ? "" : " " + r->front().Package) : r.error().Text();
}

class LifecycleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::AdoptOrphans(); }
  void TearDown() override {
    if (plugin) plugin->Close();
    plugin.reset();
    EXPECT_EQ(testing::LeftChildren(), 0) << "child processes were left behind";
  }
  void make(const std::string& mode) {
    folder = std::make_unique<FakeFolder>(mode);
    plugin = folder->Plugin(log);
  }
  std::string resolve(const std::string& link) { return text(plugin->Resolve(Context(), client, link)); }

  LogSink log;
  hosters::Client client = hosters::NewClient(nullptr);
  std::unique_ptr<FakeFolder> folder;
  std::shared_ptr<ProcessPlugin> plugin;
};

TEST_F(LifecycleTest, Handshake) {
  struct Case {
    std::string mode, want;
  };
  const Case cases[] = {
      {"hello:0", "ok https://h/a"},
      {"hello:1", "ok https://h/a"},
      {"hello:none", "ok https://h/a"},
      {"hello:null", "ok https://h/a"},
      {"hello:2", "Plugin braucht Protokoll 2, diese Kestrix-Version kann 1"},
      {"hello:error", "Plugin antwortet nicht auf hello: geht nicht"},
      {"hello:garbage",
       "Plugin antwortet nicht auf hello: Antwort des Plugins: json: cannot unmarshal string into Go value of type "
       "process.HelloResult"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    make(c.mode);
    EXPECT_EQ(resolve("link:https://h/a"), c.want);
    if (!c.want.starts_with("ok")) {
      // The refused process is stopped, and the next call tries afresh.
      ASSERT_TRUE(log.WaitFor("beendet (<nil>)"));
      EXPECT_EQ(resolve("link:https://h/a"), c.want);
      EXPECT_EQ(log.Count(folder->Started(c.mode)), 2U);
    }
    plugin->Close();
    EXPECT_EQ(testing::LeftChildren(), 0);
  }
}

TEST_F(LifecycleTest, EnvironmentFolderSignalsAndDescriptorsOfTheChild) {
  // A host with connections open to a server: none of them may reach the child.
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  auto transport = platform::http::NewTransport();
  for (int i = 0; i < 3; ++i) {
    auto r = platform::http::Do(Context(), {.url = "http://127.0.0.1:" + std::to_string(port) + "/"},
                                {.transport = transport});
    ASSERT_TRUE(r) << r.error().Text();
  }
  // Variables the host has already are replaced, not repeated.
  testing::SetEnv("KESTRIX_PLUGIN", "7");
  make("normal");
  const std::string env = resolve("env");
  testing::UnsetEnv("KESTRIX_PLUGIN");
  EXPECT_EQ(env, "ok https://x/env KESTRIX_PLUGIN=1\nKESTRIX_PROTOCOL=1\nCWD=" + folder->folder.Path() + "\n");
#ifndef _WIN32
  // On Windows the platform's own tests show that only the three pipes are
  // inherited, and there are no signal masks.
  const std::string fds = resolve("fds");
  EXPECT_TRUE(fds.starts_with("ok https://x/fds 0=pipe:")) << fds;
  size_t n = 0;
  for (size_t p = fds.find('\n'); p != std::string::npos; p = fds.find('\n', p + 1)) ++n;
  EXPECT_EQ(n, 3U) << fds;
  // SIGPIPE back to its default and nothing blocked.
  EXPECT_EQ(resolve("sig"), "ok https://x/sig SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
#endif
  transport.reset();
  server.stop();
  serving.join();
}

TEST_F(LifecycleTest, ProcessEnds) {
  make("exit:2");
  // Lines written just before the end still count.
  EXPECT_EQ(resolve("answer-exit"), "ok https://x/answered");
  ASSERT_TRUE(log.WaitFor("beendet (<nil>)"));
  EXPECT_EQ(resolve("exit:3"), "Plugin wurde beendet");
  ASSERT_TRUE(log.WaitFor("beendet (exit status 3)"));
  EXPECT_EQ(resolve("link:https://h/a"), "ok https://h/a");
  plugin->Stop();
  ASSERT_TRUE(log.WaitFor("beendet (exit status 2)"));
  EXPECT_EQ(log.Count(folder->Started("exit:2")), 3U);
}

TEST_F(LifecycleTest, ConcurrentCallsAnsweredOutOfOrder) {
  make("normal");
  ASSERT_EQ(resolve("link:https://h/first"), "ok https://h/first");  // hello 1, resolve 2
  std::vector<std::future<std::string>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::async(std::launch::async, [this] { return resolve("hold"); }));
  }
  ASSERT_TRUE(log.WaitFor("held", 3));
  EXPECT_EQ(resolve("release"), "ok https://x/6");
  std::set<std::string> got;
  for (auto& f : held) got.insert(f.get());
  EXPECT_EQ(got, (std::set<std::string>{"ok https://x/3", "ok https://x/4", "ok https://x/5"}));
}

TEST_F(LifecycleTest, FloodsGarbageAndLongLines) {
  make("normal");
  EXPECT_EQ(resolve("logs:20000"), "ok https://x/logs");
  auto lines = log.Lines();
  std::vector<std::string> logs;
  for (const auto& l : lines) {
    if (l.starts_with("log ")) logs.push_back(l);
  }
  ASSERT_EQ(logs.size(), 20000U);
  for (size_t i = 0; i < logs.size(); ++i) ASSERT_EQ(logs[i], "log " + std::to_string(i));

  // Error output: every line logged; an over-long one as its first 64 KiB,
  // the rest skipped.
  EXPECT_EQ(resolve("stderr:3000:100"), "ok https://x/stderr");
  ASSERT_TRUE(log.WaitFor("stderr: " + std::string(100, 'e'), 3000));
  EXPECT_EQ(resolve("stderr:3:200000"), "ok https://x/stderr");
  ASSERT_TRUE(log.WaitFor("stderr: " + std::string(65536, 'e'), 3));
  EXPECT_EQ(resolve("stderr:1:1"), "ok https://x/stderr");
  ASSERT_TRUE(log.WaitFor("stderr: e"));
  size_t errLines = 0;
  for (const auto& l : log.Lines()) errLines += l.starts_with("stderr: ") ? 1 : 0;
  EXPECT_EQ(errLines, 3000U + 3U + 1U);  // no pieces of the long ones

  EXPECT_EQ(resolve("lines:2:not json"), "ok https://x/lines");
  EXPECT_EQ(log.Count("ungültige Nachricht: not json"), 2U);
  EXPECT_EQ(resolve("lines:1:"), "ok https://x/lines");
  EXPECT_EQ(log.Count("ungültige Nachricht: "), 1U);
  // At most 200 characters of the line, characters not bytes.
  EXPECT_EQ(resolve("lines:1:" + std::string(300, 'u') + "ü"), "ok https://x/lines");
  EXPECT_EQ(resolve("lines:1:" + std::string(199, 'u') + "üü"), "ok https://x/lines");
  EXPECT_EQ(log.Count("ungültige Nachricht: " + std::string(200, 'u')), 1U);
  EXPECT_EQ(log.Count("ungültige Nachricht: " + std::string(199, 'u') + "ü"), 1U);

  // A line of 16 MiB with its line feed is read whole; one more byte ends the
  // plugin, and the call that waits ends with it.
  EXPECT_EQ(resolve("bigline:16777215"), "ok https://x/after-bigline");
  EXPECT_EQ(log.Count("ungültige Nachricht: " + std::string(200, 'x')), 1U);
  EXPECT_EQ(resolve("bigline:16777216"), "Plugin wurde beendet");
  EXPECT_TRUE(log.Has("Nachricht länger als 16 MiB, Plugin wird beendet"));
  ASSERT_TRUE(log.WaitFor("beendet (<nil>)"));
}

TEST_F(LifecycleTest, PluginIgnoringShutdownIsKilledWithItsOwnChild) {
  make("deaf");
  auto clock = std::make_shared<platform::FakeClock>();
  plugin->clock = clock;
  EXPECT_EQ(resolve("spawn"), "ok https://x/spawned");
  plugin->Stop();
  ASSERT_TRUE(clock->AwaitWaiters(2));  // the idle ticker and the forced end
  clock->Advance(seconds(2));
  EXPECT_FALSE(log.Has("beendet (" + testing::kKilled + ")"));
  clock->Advance(seconds(1));
  ASSERT_TRUE(log.WaitFor("beendet (" + testing::kKilled + ")"));
  // TearDown finds the plugin's child gone too.
}

TEST_F(LifecycleTest, CloseEndsAPluginThatIgnoresShutdownWithoutTheClock) {
  make("deaf");
  plugin->clock = std::make_shared<platform::FakeClock>();  // its stop timer never fires
  EXPECT_EQ(resolve("spawn"), "ok https://x/spawned");
  plugin->Close();
  EXPECT_TRUE(log.Has("beendet (" + testing::kKilled + ")"));
}

// Descendants that keep the plugin's output open, in its group or in a
// session of their own, end with it, however it ends; what it wrote before
// still counts, and neither the end nor the next start waits for them.
TEST_F(LifecycleTest, DescendantsEndWithThePlugin) {
#ifdef _WIN32
  const std::string ended = "1 Prozess des Plugins beendet";
#else
  const std::string ended = "2 Prozesse des Plugins beendet";
#endif
  struct Case {
    std::string mode, link;
    bool stop;
    std::string end;
  };
  const Case cases[] = {
      {"normal", "daemons-exit", false, "beendet (<nil>)"},
      {"normal", "daemons", true, "beendet (<nil>)"},
      {"deaf", "daemons", true, "beendet (" + testing::kKilled + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.link);
    make(c.mode);
    const size_t ends = log.Count(c.end), endedBefore = log.Count(ended);
    EXPECT_EQ(resolve(c.link), "ok https://x/daemons");
    if (c.stop) plugin->Stop();
    ASSERT_TRUE(log.WaitFor(c.end, ends + 1));
    EXPECT_EQ(log.Count(ended), endedBefore + 1);
    EXPECT_EQ(resolve("link:https://h/a"), "ok https://h/a");
    plugin->Close();
    EXPECT_EQ(testing::LeftChildren(), 0);
  }
}

// A plugin without its output can answer nothing more: its calls fail at
// once, it is stopped (by force if it ignores that), and the next call
// starts it afresh.
TEST_F(LifecycleTest, APluginThatClosesItsOutputIsStopped) {
  struct Case {
    std::string mode, end;
  };
  const Case cases[] = {
      {"normal", "beendet (<nil>)"},
      {"deaf", "beendet (" + testing::kKilled + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    make(c.mode);
    plugin->Timeout = seconds(30);
    const size_t ends = log.Count(c.end);
    EXPECT_EQ(resolve("link:https://h/a"), "ok https://h/a");
    EXPECT_EQ(resolve("closeout"), "Plugin wurde beendet");
    ASSERT_TRUE(log.WaitFor(c.end, ends + 1));
    EXPECT_EQ(resolve("link:https://h/b"), "ok https://h/b");
    EXPECT_EQ(log.Count(folder->Started(c.mode)), 2U);
    plugin->Close();
  }
}

TEST_F(LifecycleTest, StartFailures) {
  testing::TempFolder dir;
  struct Case {
    std::vector<std::string> run;
    std::string want;
  };
#ifdef _WIN32
  std::ofstream(dir.Path() + "/notexec.txt") << "text\n";
  const std::string cmd = platform::LookPath("cmd").value();
  const Case cases[] = {
      {{"no-such-program-kx"},
       R"(Plugin startet nicht: exec: "no-such-program-kx": executable file not found in %PATH%)"},
      {{"notexec.txt"},
       "Plugin startet nicht: fork/exec " + platform::JoinPath(dir.Path(), "notexec.txt") + ": " +
           platform::WinErrorText(ERROR_BAD_EXE_FORMAT)},
      {{"cmd", std::string("a\0b", 3)}, "Plugin startet nicht: fork/exec " + cmd + ": invalid argument"},
      {{"bin/missing.exe"}, "Programm bin/missing.exe fehlt im Plugin"},
      {{"cmd", "../x"}, "Plugin-Befehl darf den Plugin-Ordner nicht verlassen"},
  };
#else
  std::ofstream(dir.Path() + "/notexec") << "#!/bin/sh\n";
  const Case cases[] = {
      {{"no-such-program-kx"},
       R"(Plugin startet nicht: exec: "no-such-program-kx": executable file not found in $PATH)"},
      {{"notexec"}, "Plugin startet nicht: fork/exec " + dir.Path() + "/notexec: permission denied"},
      {{"sh", std::string("a\0b", 3)}, "Plugin startet nicht: fork/exec /usr/bin/sh: invalid argument"},
      {{"bin/missing"}, "Programm bin/missing fehlt im Plugin"},
      {{"sh", "../x"}, "Plugin-Befehl darf den Plugin-Ordner nicht verlassen"},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto p = NewProcessPlugin(testing::ProcessManifest(c.run), dir.Path(), log.Func(), "1.5.1");
    EXPECT_EQ(text(p->Resolve(Context(), client, "x")), c.want);
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(LifecycleTest, CommandLine) {
  testing::TempFolder dir;
  std::filesystem::create_directories(dir.Path() + "/bin");
  std::ofstream(dir.Path() + "/bin/tool") << "";
  std::ofstream(dir.Path() + "/main.py") << "";
  using Run = std::map<std::string, std::vector<std::string>>;
  struct Case {
    Run run;
    std::string want;  // the line joined by "|", or the error
  };
  const std::string d = dir.Path();
  // This system's key, another system's, and a path in the folder.
  const std::string key = std::string(kPlatformOS) + "-" + std::string(kPlatformArch);
  const std::string other = kPlatformOS == "windows" ? "linux-amd64" : "windows-amd64";
  const auto in = [&](std::string rel) {
    std::replace(rel.begin(), rel.end(), '/', platform::kPathSeparator);
    return platform::JoinPath(d, rel);
  };
  const Case cases[] = {
      {{{key, {"bin/tool", "--fast"}}, {"default", {"python"}}}, in("bin/tool") + "|--fast"},
      {{{"default", {"python", "main.py", "a/b"}}}, "python|" + in("main.py") + "|a/b"},
      {{{other, {"tool.exe"}}}, "Plugin läuft nicht auf " + key},
      {{{key, {}}, {"default", {"bin/tool"}}}, in("bin/tool")},
      {{{"default", {"bin/missing", "x"}}}, "Programm bin/missing fehlt im Plugin"},
      {{{"default", {"tool", "a..b"}}}, "Plugin-Befehl darf den Plugin-Ordner nicht verlassen"},
      {{{"default", {"/bin/sh"}}}, "Programm /bin/sh fehlt im Plugin"},
  };
  for (const Case& c : cases) {
    auto m = testing::ProcessManifest({});
    m->Run = c.run;
    auto p = NewProcessPlugin(m, d, {}, "1.5.1");
    auto line = p->Command();
    std::string got;
    if (line) {
      for (const auto& e : *line) got += (got.empty() ? "" : "|") + e;
    } else {
      got = line.error().Text();
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(LifecycleTest, DestroyingThePluginEndsTheRequestsOfItsProcess) {
  // A request that would run for its whole minute ends with the plugin.
  httplib::Server server;
  std::promise<void> arrived;
  std::atomic<bool> leave{false};
  server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    arrived.set_value();
    while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.set_content("late", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  make("normal");
  auto c = std::make_unique<hosters::Client>(hosters::NewClient(nullptr));
  auto r = std::async(std::launch::async, [&, p = plugin.get(), cl = c.get()] {
    return text(p->Resolve(
        Context(), *cl,
        R"(call:{"method":"http","params":{"url":"http://127.0.0.1:)" + std::to_string(port) + R"(/slow"}})"));
  });
  arrived.get_future().wait();
  plugin->Stop();
  EXPECT_EQ(r.get(), "Plugin wurde beendet");
  c.reset();  // the client the request was made with
  plugin.reset();
  leave = true;
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace plugins::process

namespace plugins::process {
namespace {

size_t threadCount() {
#ifdef _WIN32
  return testing::ThreadCount();
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
#endif
}

TEST_F(LifecycleTest, AFloodOfRequestsDoesNotMakeAThreadEach) {
  httplib::Server server;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  bool leave = false;
  server.Get("/hold", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lk(m);
    ++arrived;
    cv.notify_all();
    cv.wait(lk, [&] { return leave; });
    res.set_content("ok", "text/plain");
  });
  server.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  client.HTTP = std::make_shared<hosters::HTTPSettings>(
      hosters::HTTPSettings{.Timeout = seconds(60), .Transport = platform::http::NewTransport()});
  make("normal");
  ASSERT_EQ(resolve("link:https://h/a"), "ok https://h/a");
  // The server's own threads start once it listens, which may come late on
  // a loaded machine: an answer shows that they are there to be counted.
  ASSERT_TRUE(httplib::Client("127.0.0.1", port).Get("/ping"));
  const size_t before = threadCount();
  const std::string request =
      R"({"id":"h","method":"http","params":{"url":"http://127.0.0.1:)" + std::to_string(port) + R"(/hold"}})";
  auto r = std::async(std::launch::async, [&] { return resolve("lines:500:" + request); });
  {
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return arrived >= 8; }));
  }
  EXPECT_LE(threadCount(), before + ProcessPlugin::kMaxHandlers + 4);
  {
    std::lock_guard lk(m);
    leave = true;
    cv.notify_all();
  }
  EXPECT_EQ(r.get(), "ok https://x/lines");
  plugin->Close();
  plugin.reset();
  client.HTTP.reset();  // its connections, so the server can stop
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace plugins::process
