// The exchange on the wire, with the test playing the child through fake
// processes and a fake clock: exact lines, ids, routing, time limits.

#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "internal/hosters/client.h"
#include "internal/platform/clock_fake.h"
#include "internal/platform/os/process_fake.h"
#include "internal/plugins/process/plugin.h"
#include "internal/plugins/process/plugin_testing.h"

namespace plugins::process {
namespace {

using platform::Context;
using platform::FakeProcess;
using std::chrono::seconds;
using testing::LogSink;
using testing::ProcessManifest;

// The test's end of one fake plugin process.
class Child {
 public:
  explicit Child(std::shared_ptr<FakeProcess> p) : p_(std::move(p)) {}
  // The next line the host wrote, without its line feed; "<closed>" once
  // the host has closed the input.
  std::string Line() {
    auto [ctx, cancel] = platform::WithTimeout(Context(), seconds(60));
    size_t nl;
    while ((nl = buf_.find('\n')) == std::string::npos) {
      auto in = p_->ReadStdin(ctx);
      if (!in) {
        cancel();
        return buf_.empty() ? "<closed>" : "<partial>" + buf_;
      }
      buf_ += *in;
    }
    cancel();
    std::string line = buf_.substr(0, nl);
    buf_.erase(0, nl + 1);
    return line;
  }
  void Send(const std::string& line) { p_->EmitStdout(line + "\n"); }
  FakeProcess& P() { return *p_; }

 private:
  std::shared_ptr<FakeProcess> p_;
  std::string buf_;
};

class WireTest : public ::testing::Test {
 protected:
  WireTest()
      : starter(std::make_shared<platform::FakeProcessStarter>([this](const std::shared_ptr<FakeProcess>& p) {
          std::lock_guard lk(m);
          started.push_back(p);
          cv.notify_all();
          return platform::Status();
        })),
        clock(std::make_shared<platform::FakeClock>()) {
    plugin = NewProcessPlugin(ProcessManifest({"fake"}), "/nonexistent-plugin-dir", log.Func(), "1.5.1");
    plugin->starter = starter;
    plugin->clock = clock;
  }
  ~WireTest() override {
    // Children that were left running end here, so Close does not wait.
    for (auto& p : starter->Started()) p->Exit({});
    plugin->Close();
  }

  // The next process the host starts.
  Child NextChild() {
    std::unique_lock lk(m);
    if (!cv.wait_for(lk, seconds(60), [&] { return !started.empty(); })) {
      ADD_FAILURE() << "no process started";
      std::abort();  // the test cannot go on without its child
    }
    auto p = started.front();
    started.pop_front();
    return Child(p);
  }

  // Resolve on a thread of its own.
  std::future<platform::Result<std::vector<hosters::Link>>> resolveAsync(std::string link, Context ctx = Context()) {
    return std::async(std::launch::async, [this, link, ctx] { return plugin->Resolve(ctx, client, link); });
  }

  // Reads the hello line and returns its id.
  static int readHello(Child& c) {
    const std::string line = c.Line();
    const std::string tail = R"(,"method":"hello","params":{"app":"1.5.1","lang":"de","plugin":"fake","protocol":1}})";
    EXPECT_TRUE(line.starts_with(R"({"id":)") && line.ends_with(tail)) << line;
    return std::atoi(line.c_str() + 6);
  }
  static void answerHello(Child& c, int id) {
    c.Send(R"({"id":)" + std::to_string(id) + R"(,"result":{"name":"F","version":"1"}})");
  }
  // Greets the child as a plugin would; returns the hello's id.
  static int greet(Child& c) {
    const int id = readHello(c);
    answerHello(c, id);
    return id;
  }

  std::mutex m;
  std::condition_variable cv;
  std::deque<std::shared_ptr<FakeProcess>> started;
  std::shared_ptr<platform::FakeProcessStarter> starter;
  std::shared_ptr<platform::FakeClock> clock;
  LogSink log;
  hosters::Client client = hosters::NewClient(nullptr);
  std::shared_ptr<ProcessPlugin> plugin;
};

std::string text(const platform::Result<std::vector<hosters::Link>>& r) {
  return r ? "ok " + (r->empty() ? std::string() : r->front().URL) : r.error().Text();
}

TEST_F(WireTest, LinesIdsAndRoutingAcrossARestart) {
  auto first = resolveAsync("https://fake.example/f/1");
  Child c = NextChild();
  EXPECT_EQ(greet(c), 1);
  EXPECT_EQ(c.Line(), R"({"id":2,"method":"resolve","params":{"url":"https://fake.example/f/1","lang":"de"}})");
  // Ids are compared as text, member names without regard to case; an
  // unknown id and a second answer are dropped without a word.
  c.Send(R"({"id":"2","result":{"links":[{"url":"https://h/wrong"}]}})");
  c.Send(R"({"id":99,"result":{}})");
  c.Send(R"({"ID":2,"Result":{"links":[{"url":"https://h/a.zip"}]}})");
  c.Send(R"({"id":2,"result":{"links":[{"url":"https://h/again"}]}})");
  EXPECT_EQ(text(first.get()), "ok https://h/a.zip");

  plugin->Stop();
  EXPECT_EQ(c.Line(), R"({"method":"shutdown"})");
  EXPECT_EQ(c.Line(), "<closed>");
  c.P().Exit({});

  // A new process, the id counter going on; an error wins over a result.
  auto second = resolveAsync("https://fake.example/f/2");
  Child d = NextChild();
  EXPECT_EQ(greet(d), 3);
  EXPECT_EQ(d.Line(), R"({"id":4,"method":"resolve","params":{"url":"https://fake.example/f/2","lang":"de"}})");
  d.Send(R"({"id":4,"error":{"code":"auth","message":"nein"},"result":{"links":[{"url":"https://h/x"}]}})");
  EXPECT_EQ(text(second.get()), "nein");
  ASSERT_TRUE(log.WaitFor("beendet (<nil>)"));
  for (const auto& line : log.Lines()) EXPECT_FALSE(line.starts_with("ungültige Nachricht")) << line;
}

TEST_F(WireTest, HelloWithoutAnswerFailsAfterTwentySecondsAndIsStopped) {
  auto r = resolveAsync("https://fake.example/f/1");
  Child c = NextChild();
  EXPECT_TRUE(c.Line().find(R"("method":"hello")") != std::string::npos);
  ASSERT_TRUE(clock->AwaitWaiters(1));  // the hello's time limit
  clock->Advance(seconds(19));
  EXPECT_EQ(r.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock->Advance(seconds(1));
  EXPECT_EQ(text(r.get()), "Plugin antwortet nicht auf hello: context deadline exceeded");
  EXPECT_EQ(c.Line(), R"({"method":"shutdown"})");
  EXPECT_EQ(c.Line(), "<closed>");
  // A plugin that does not go is ended by force after the grace.
  ASSERT_TRUE(clock->AwaitWaiters(1));
  clock->Advance(seconds(3));
  ASSERT_TRUE(log.WaitFor("beendet (" + testing::kKilled + ")"));
  EXPECT_TRUE(c.P().Killed());
}

TEST_F(WireTest, TimedOutCallLeavesNoEntryAndTheIdleStopStillComes) {
  auto r = resolveAsync("https://fake.example/f/1");
  Child c = NextChild();
  greet(c);
  EXPECT_TRUE(c.Line().find(R"("id":2)") != std::string::npos);
  ASSERT_TRUE(clock->AwaitWaiters(2));  // the call's time limit and the idle ticker
  clock->Advance(seconds(85));
  EXPECT_EQ(text(r.get()), "context deadline exceeded");
  c.Send(R"({"id":2,"result":{"links":[]}})");  // late: dropped

  // Last call sent at 0; checks every 30 s; stopped at the first check
  // after more than ten minutes.
  clock->Advance(seconds(600 - 85));
  ASSERT_TRUE(clock->AwaitWaiters(1));
  EXPECT_FALSE(log.Has("10 Minuten ohne Arbeit, wird beendet"));
  clock->Advance(seconds(30));
  ASSERT_TRUE(log.WaitFor("10 Minuten ohne Arbeit, wird beendet"));
  EXPECT_EQ(c.Line(), R"({"method":"shutdown"})");
  c.P().Exit({});
  ASSERT_TRUE(log.WaitFor("beendet (<nil>)"));
}

TEST_F(WireTest, CallsEndWhenTheProcessEndsOrIsStopped) {
  auto a = resolveAsync("a");
  Child c = NextChild();
  greet(c);
  auto b = resolveAsync("b");
  EXPECT_TRUE(c.Line().find("resolve") != std::string::npos);
  EXPECT_TRUE(c.Line().find("resolve") != std::string::npos);
  c.P().Exit(platform::ExitStatus{.code = 2});
  EXPECT_EQ(text(a.get()), "Plugin wurde beendet");
  EXPECT_EQ(text(b.get()), "Plugin wurde beendet");
  ASSERT_TRUE(log.WaitFor("beendet (exit status 2)"));

  auto s = resolveAsync("s");
  Child d = NextChild();
  greet(d);
  EXPECT_TRUE(d.Line().find("resolve") != std::string::npos);
  plugin->Stop();
  EXPECT_EQ(text(s.get()), "Plugin wurde beendet");
}

TEST_F(WireTest, AnswerWrittenJustBeforeTheEndStillArrives) {
  auto r = resolveAsync("x");
  Child c = NextChild();
  greet(c);
  EXPECT_TRUE(c.Line().find("resolve") != std::string::npos);
  c.Send(R"({"id":2,"result":{"links":[{"url":"https://h/last"}]}})");
  c.P().Exit({});
  EXPECT_EQ(text(r.get()), "ok https://h/last");
}

TEST_F(WireTest, PluginThatAnswersHelloAndEndsBreaksNothing) {
  auto r = resolveAsync("x");
  Child c = NextChild();
  c.Send(R"({"id":)" + std::to_string(readHello(c)) + R"(,"result":{"protocol":1}})");
  c.P().Exit({});
  // Whichever comes first: the end seen before the call, or the call's write
  // failing on the gone process.
  const std::string got = text(r.get());
  EXPECT_TRUE(got == "Plugin wurde beendet" || got == "write |1: broken pipe") << got;
  // The next call starts afresh.
  auto again = resolveAsync("y");
  Child d = NextChild();
  const int id = greet(d);
  EXPECT_EQ(d.Line(),
            R"({"id":)" + std::to_string(id + 1) + R"(,"method":"resolve","params":{"url":"y","lang":"de"}})");
  d.Send(R"({"id":)" + std::to_string(id + 1) + R"(,"result":{"links":[{"url":"https://h/y"}]}})");
  EXPECT_EQ(text(again.get()), "ok https://h/y");
}

TEST_F(WireTest, APluginThatStopsReadingIsEnded) {
  // The call's own time limit ends its write.
  {
    auto r = resolveAsync("x");
    Child c = NextChild();
    const int id = readHello(c);
    c.P().SetStdinBlocked(true);
    answerHello(c, id);
    // Once the call's line is held, hello's own limit is gone.
    ASSERT_TRUE(c.P().AwaitBlockedWrite());
    ASSERT_TRUE(clock->AwaitWaiters(2));  // the call's limit and the idle ticker
    clock->Advance(seconds(85));
    EXPECT_EQ(text(r.get()), "context deadline exceeded");
    ASSERT_TRUE(clock->AwaitWaiters(1));  // the forced end
    clock->Advance(seconds(3));
    ASSERT_TRUE(log.WaitFor("beendet (" + testing::kKilled + ")", 1));
  }
  // Stop does not wait for the blocked write, and the waiting call ends.
  {
    auto r = resolveAsync("x");
    Child c = NextChild();
    const int id = readHello(c);
    c.P().SetStdinBlocked(true);
    answerHello(c, id);
    // Once the call's line is held, hello's own limit is gone.
    ASSERT_TRUE(c.P().AwaitBlockedWrite());
    ASSERT_TRUE(clock->AwaitWaiters(2));
    plugin->Stop();
    EXPECT_EQ(text(r.get()), "Plugin wurde beendet");
    ASSERT_TRUE(clock->AwaitWaiters(1));
    clock->Advance(seconds(3));
    ASSERT_TRUE(log.WaitFor("beendet (" + testing::kKilled + ")", 2));
  }
  // An answer to the plugin's own request that it does not take.
  {
    auto r = resolveAsync("x");
    Child c = NextChild();
    greet(c);
    EXPECT_TRUE(c.Line().find("resolve") != std::string::npos);
    c.P().SetStdinBlocked(true);
    c.Send(R"({"id":"g1","method":"nope"})");
    ASSERT_TRUE(c.P().AwaitBlockedWrite());
    ASSERT_TRUE(clock->AwaitWaiters(3));  // the call's limit, the ticker, the answer's limit
    clock->Advance(seconds(20));
    ASSERT_TRUE(log.WaitFor("Plugin liest seine Eingabe nicht, wird beendet"));
    EXPECT_EQ(text(r.get()), "Plugin wurde beendet");
    ASSERT_TRUE(clock->AwaitWaiters(1));
    clock->Advance(seconds(3));
    ASSERT_TRUE(log.WaitFor("beendet (" + testing::kKilled + ")", 3));
  }
}

TEST_F(WireTest, RequestsAreAnsweredWithTheirOwnIdsAndNotificationsAreNot) {
  auto r = resolveAsync("x");
  Child c = NextChild();
  greet(c);
  EXPECT_TRUE(c.Line().find("resolve") != std::string::npos);
  c.Send(R"({"method":"nope"})");                                       // notification: nothing
  c.Send(R"({"id":"L","method":"log","params":{"message":"a <b>"}})");  // never answered
  c.Send(R"({"method":"log","params":5})");                             // logs an empty line
  c.Send(R"({"id":{"k": [1, 2]},"method":"Http"})");                    // id repeated compacted
  EXPECT_EQ(c.Line(), R"({"id":{"k":[1,2]},"error":{"code":"other","message":"unbekannte Methode Http"}})");
  c.Send(R"({"id":"h","method":"http","params":{"url":7}})");
  EXPECT_EQ(
      c.Line(),
      R"({"id":"h","error":{"code":"other","message":"json: cannot unmarshal number into Go struct field HTTPParams.url of type string"}})");
  c.Send(R"({"id":"f","method":"http","params":{"url":"ftp://h/x"}})");
  EXPECT_EQ(c.Line(), R"({"id":"f","error":{"code":"temporary","message":"ungültige Adresse \"ftp://h/x\""}})");
  c.Send(R"({"id":2,"result":{"links":[{"url":"https://h/ok"}]}})");
  EXPECT_EQ(text(r.get()), "ok https://h/ok");
  EXPECT_TRUE(log.Has("a <b>"));
  EXPECT_TRUE(log.Has(""));
  for (const auto& line : log.Lines()) EXPECT_FALSE(line.starts_with("http ")) << line;
}

}  // namespace
}  // namespace plugins::process
