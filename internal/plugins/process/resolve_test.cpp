// Resolve: answers turned into links or the errors callers know, accounts,
// time limits, and spindora against the example hoster.

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "internal/hosters/client.h"
#include "internal/hosters/errors.h"
#include "internal/platform/clock_fake.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/os/linereader.h"
#include "internal/plugins/process/plugin.h"
#include "internal/plugins/process/plugin_testing.h"

namespace plugins::process {
namespace {

using platform::Context;
using std::chrono::seconds;
using testing::LogSink;

// Gives each test a fresh fake plugin and demands that no child process outlives it.
class ResolveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::AdoptOrphans(); }
  void SetUp() override {
    folder = std::make_unique<testing::FakeFolder>("normal");
    plugin = folder->Plugin(log);
  }
  // The plugin is closed and released before the count, since a process still running would be a
  // child left over.
  void TearDown() override {
    plugin->Close();
    plugin.reset();
    EXPECT_EQ(testing::LeftChildren(), 0);
  }

  // Members are destroyed in reverse order, so the plugin goes before the folder and the log it
  // was made with.
  LogSink log;
  hosters::Client client = hosters::NewClient(nullptr);
  std::unique_ptr<testing::FakeFolder> folder;
  std::shared_ptr<ProcessPlugin> plugin;
};

// The text given as the link tells the fake plugin what to answer: link: names a URL to return,
// raw: a complete result, and error: a code and a message.
TEST_F(ResolveTest, AnswersBecomeLinksOrErrors) {
  struct Case {
    std::string link;
    std::vector<hosters::Link> links;
    std::string error;
  };
  const auto link = [](std::string url, std::string name, int64_t size = 0) {
    return hosters::Link{.URL = std::move(url), .Name = std::move(name), .Size = size, .Hoster = "Fake"};
  };
  hosters::Link full = link("https://h/f?x=1", "Datei 1.zip", 42);
  full.Headers = {{"Referer", "https://h/"}};
  full.MaxConns = 2;
  full.Package = "Paket";
  const Case cases[] = {
      {"link:https://h/d/a%2520b.zip", {link("https://h/d/a%2520b.zip", "a b.zip")}, ""},
      {R"(raw:{"links":[{"url":"ftp://h/x"},{"url":"HTTPS://h/y.bin","name":"a/b"},{"url":"::"}]})",
       {link("HTTPS://h/y.bin", "a_b")},
       ""},
      {R"(raw:{"links":[{"url":"https://h/f?x=1","name":"Datei 1.zip ","size":42,"headers":{"Referer":"https://h/"},"maxConns":2,"package":"Paket"},{"url":"http://h/"}]})",
       {full, link("http://h/", "h")},
       ""},
      {R"(raw:{"links":[]})", {}, "Plugin hat keinen gültigen Link geliefert"},
      {"raw:null", {}, "Plugin hat keinen gültigen Link geliefert"},
      {R"(raw:{"links":[{"url":"mailto:a@b"}]})", {}, "Plugin hat keinen gültigen Link geliefert"},
      // Links without a host name are dropped like those of other schemes.
      {R"(raw:{"links":[{"url":"http://"},{"url":"http:/nohost"},{"url":"https://:80/x"},{"url":"http://:/x"}]})",
       {},
       "Plugin hat keinen gültigen Link geliefert"},
      {R"(raw:{"links":[{"url":"http://:8080/a"},{"url":"http://[::1]:8080/b"}]})",
       {link("http://[::1]:8080/b", "b")},
       ""},
      {R"(raw:"x")",
       {},
       "Antwort des Plugins: json: cannot unmarshal string into Go value of type process.ResolveResult"},
      {"error:not_found:Kein Dateilink", {}, "Kein Dateilink"},
      {"error:not_found:", {}, "Datei existiert nicht mehr"},
      {"error:auth:Schlüssel falsch", {}, "Schlüssel falsch"},
      {"error:temporary:", {}, ""},
      {"error:weird:Seltsam", {}, "Seltsam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto r = plugin->Resolve(Context(), client, c.link);
    // An empty list of links marks a row that must fail; error:temporary: shows that an empty
    // message stays empty, unlike that of not_found.
    if (c.links.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.error);
      EXPECT_FALSE(CodeOf(r.error()).has_value());  // the plugin's code is dropped
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.links);
    }
  }
  // need_browser is the sentinel itself, whatever the message.
  auto browser = plugin->Resolve(Context(), client, "error:need_browser:Captcha nötig");
  ASSERT_FALSE(browser);
  EXPECT_TRUE(browser.error().Is(hosters::ErrNeedBrowser));
  // The calls above shared one process, so the log shows a single start.
  EXPECT_EQ(log.Count(folder->Started("normal")), 1U);
}

// An account source whose answer each test supplies. fn must be set before the first question,
// since calling an empty std::function throws.
class Accounts : public hosters::AccountSource {
 public:
  std::function<std::optional<hosters::Account>(std::string_view)> fn;
  std::optional<hosters::Account> Account(std::string_view service) const override { return fn(service); }
};

TEST_F(ResolveTest, AccountAndLanguage) {
  Accounts accounts;
  std::vector<std::string> asked;
  accounts.fn = [&](std::string_view service) -> std::optional<hosters::Account> {
    // Noted before the answer is chosen, so questions that end without an account are seen as
    // well.
    asked.emplace_back(service);
    if (service != "fake.example") return std::nullopt;
    return hosters::Account{.Service = "fake.example", .User = "bob", .APIKey = "k"};
  };
  client.Accounts = &accounts;
  // The fake plugin sends the parameters it received back as the package of its link, with sorted
  // keys. A failed call makes value() throw.
  const auto params = [&] { return plugin->Resolve(Context(), client, "params").value().front().Package; };

  // Without accounts in the manifest the source is not asked.
  EXPECT_EQ(params(), R"({"lang":"de","url":"params"})");
  EXPECT_TRUE(asked.empty());

  folder->manifest->Accounts = "apikey";
  // With several domains the source is asked for the first one.
  folder->manifest->Domains = {"fake.example", "other.example"};
  plugin = folder->Plugin(log);
  plugin->Lang = [] { return std::string("en"); };
  EXPECT_EQ(params(), R"({"account":{"apiKey":"k","user":"bob"},"lang":"en","url":"params"})");
  // The plugin shares this manifest, so the new domain counts at the next call without building
  // another plugin. The source has no account for it, and the member is left out of the
  // parameters.
  folder->manifest->Domains = {"none.example"};
  EXPECT_EQ(params(), R"({"lang":"en","url":"params"})");
  EXPECT_EQ(asked, (std::vector<std::string>{"fake.example", "none.example"}));
}

TEST_F(ResolveTest, AccountSourceIsAskedWithoutHoldingThePlugin) {
  // A source that waits must not keep other callers from the plugin.
  Accounts slow;
  // entered tells the test that the source has been reached, leave lets it return. A second
  // question to the source would set entered twice, which throws.
  std::promise<void> entered, leave;
  auto leaveFuture = leave.get_future().share();
  slow.fn = [&](std::string_view) -> std::optional<hosters::Account> {
    entered.set_value();
    leaveFuture.wait();
    return std::nullopt;
  };
  folder->manifest->Accounts = "login";
  plugin = folder->Plugin(log);
  hosters::Client waiting = client;
  waiting.Accounts = &slow;
  auto a = std::async(std::launch::async, [&] { return plugin->Resolve(Context(), waiting, "link:https://h/a"); });
  // Without this wait the second call could be over before the first is inside the source, and the
  // test would prove nothing.
  entered.get_future().wait();
  // Uses the client without the slow source. It would hang here if Resolve held the plugin's lock
  // while asking for an account.
  auto b = plugin->Resolve(Context(), client, "link:https://h/b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->front().URL, "https://h/b");
  // Must come before a.get(), which would otherwise wait for a source that is still waiting
  // itself.
  leave.set_value();
  ASSERT_TRUE(a.get());
}

TEST_F(ResolveTest, TimeLimits) {
  auto clock = std::make_shared<platform::FakeClock>();
  // Set before the first call, so that later limits are measured on the clock the test moves by
  // hand.
  plugin->clock = clock;
  ASSERT_TRUE(plugin->Resolve(Context(), client, "link:https://h/a"));  // started and greeted
  // The earlier of the caller's deadline and Timeout ends the call.
  {
    auto [ctx, cancel] = clock->WithTimeout(Context(), seconds(10));
    auto r = std::async(std::launch::async, [&, c = ctx] { return plugin->Resolve(c, client, "noanswer"); });
    // Advancing earlier could move the clock before the limit is set, and the call would then not
    // expire. The log keeps its lines over the whole test, hence the counts 1, 2 and 3.
    ASSERT_TRUE(log.WaitFor("noanswer", 1));  // so the call's own limit is set
    clock->Advance(seconds(10));
    EXPECT_EQ(r.get().error().Text(), "context deadline exceeded");
    cancel();
  }
  {
    // The caller sets no deadline here, so Timeout alone must end the call.
    plugin->Timeout = seconds(5);
    auto r = std::async(std::launch::async, [&] { return plugin->Resolve(Context(), client, "noanswer"); });
    ASSERT_TRUE(log.WaitFor("noanswer", 2));
    clock->Advance(seconds(4));
    // After 4 of 5 seconds the call must still be open; a wait of zero looks at the future without
    // blocking. The next second reaches the limit exactly.
    EXPECT_EQ(r.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock->Advance(seconds(1));
    EXPECT_EQ(r.get().error().Text(), "context deadline exceeded");
  }
  {
    auto [ctx, cancel] = platform::WithCancel(Context());
    auto r = std::async(std::launch::async, [&, c = ctx] { return plugin->Resolve(c, client, "noanswer"); });
    ASSERT_TRUE(log.WaitFor("noanswer", 3));
    // Cancelling needs no step of the clock and gives a text of its own, different from that of an
    // expired limit.
    cancel();
    EXPECT_EQ(r.get().error().Text(), "context canceled");
  }
  // A call that failed leaves the process running.
  ASSERT_TRUE(plugin->Resolve(Context(), client, "link:https://h/b"));
  EXPECT_EQ(log.Count(folder->Started("normal")), 1U);
}

TEST_F(ResolveTest, NameAndMatch) {
  EXPECT_EQ(plugin->Name(), "Fake");
  struct Case {
    std::string pattern, link;
    bool want;
  };
  // An empty pattern leaves the decision to the domains, where case does not matter. The last row
  // has a fitting domain but fails the pattern, which shows that the pattern goes first.
  const Case cases[] = {
      {"", "https://fake.example/f/1", true},        {"", "https://WWW.Fake.Example/", true},
      {"", "https://dl.fake.example/x", true},       {"", "https://notfake.example/x", false},
      {"/f/[0-9]+$", "https://any.host/f/12", true}, {"/f/[0-9]+$", "https://fake.example/g/12", false},
  };
  for (const Case& c : cases) {
    folder->manifest->URLPattern = c.pattern;
    // Each row gets a new plugin, made after its pattern is in the manifest.
    auto p = folder->Plugin(log);
    EXPECT_EQ(p->Match(platform::ParseURL(c.link).value()), c.want) << c.pattern << " " << c.link;
  }
}

// The example hoster on a free port, as a child process.
class ExampleHoster {
 public:
  // A failed start or a missing first line leaves the base address empty instead of throwing; the
  // test checks the address before using it.
  ExampleHoster() {
    auto p = platform::SystemProcessStarter()->Start(
        {.program = KX_EXAMPLE_HOSTER, .args = {"-wait", "0", "-apikey", "k3y"}});
    if (!p) return;
    proc_ = *p;
    platform::LineReader lines(proc_->Stdout(), 256, 4096);
    // The port is not known beforehand, so the address is taken from the first line the process
    // prints.
    if (auto first = lines.Next(Context()); first && first->kind == platform::LineKind::Line) base_ = first->text;
  }
  ~ExampleHoster() {
    if (proc_) {
      // Kill comes first because the hoster would otherwise keep running and Wait would block.
      // Waiting then reaps the child, so it does not remain for the count at the end of the test.
      proc_->Kill();
      (void)proc_->Wait();
    }
  }
  const std::string& Base() const { return base_; }

 private:
  std::shared_ptr<platform::Process> proc_;
  std::string base_;
};

// Answers for whatever service is asked with the same key and no user name.
class OneKey : public hosters::AccountSource {
 public:
  explicit OneKey(std::string key) : key_(std::move(key)) {}
  std::optional<hosters::Account> Account(std::string_view service) const override {
    return hosters::Account{.Service = std::string(service), .APIKey = key_, .Enabled = true};
  }

 private:
  std::string key_;
};

TEST(Spindora, ResolvesThroughTheExampleHoster) {
  const std::string dir = KX_SPINDORA_DIR;
  auto raw = platform::ReadFileUpTo(platform::JoinPath(dir, "plugin.json"), 1 << 20);
  // Both programs are built separately, so the test is skipped when one of them is absent.
  if (!raw || !platform::Stat(KX_EXAMPLE_HOSTER)) GTEST_SKIP() << "spindora-plugin and kx-example-hoster not built";
  testing::AdoptOrphans();
  auto parsed = manifest::ParseManifest(*raw);
  ASSERT_TRUE(parsed.status) << parsed.status.error().Text();
  auto m = std::make_shared<const manifest::Manifest>(std::move(*parsed.manifest));
  auto hoster = std::make_unique<ExampleHoster>();
  // A copy, so the address does not depend on the hoster object that is released further down.
  const std::string base = hoster->Base();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;

  LogSink log;
  auto plugin = NewProcessPlugin(m, dir, log.Func(), "1.5.1");
  OneKey good("k3y");
  auto client = hosters::NewClient(nullptr);
  auto keyed = hosters::NewClient(&good);
  struct Case {
    const hosters::Client* client;
    std::string file, want;
  };
  // want is the name, size and URL of the link, or else the error text. key42 appears twice to
  // show that the account alone makes the difference. Its name is readable text while the URL
  // keeps the escapes %20%26%20.
  const Case cases[] = {
      {&client, "abc123", "beispiel.bin 1048576 " + base + "/dl/abc123/beispiel.bin"},
      {&client, "key42", "API-Schlüssel ungültig"},
      {&keyed, "key42", "premium & mehr.zip 2500000 " + base + "/dl/key42/premium%20%26%20mehr.zip"},
      {&client, "cap7", "<browser>"},
      {&client, "gone1", "Datei existiert nicht mehr"},
      {&client, "err500", "Hoster antwortet mit 500"},
      {&client, "bin9", "Antwort des Hosters unlesbar"},
  };
  for (const Case& c : cases) {
    auto r = plugin->Resolve(Context(), *c.client, base + "/f/" + c.file);
    std::string got;
    if (!r) {
      // The sentinel is recognised by identity and not by its words, so the table uses a mark of
      // its own for it.
      got = r.error().Is(hosters::ErrNeedBrowser) ? "<browser>" : r.error().Text();
    } else {
      ASSERT_EQ(r->size(), 1U);
      const hosters::Link& l = r->front();
      EXPECT_EQ(l.Hoster, "Spindora (Demo)");
      got = l.Name + " " + std::to_string(l.Size) + " " + l.URL;
    }
    EXPECT_EQ(got, c.want) << c.file;
  }
  EXPECT_TRUE(log.Has("http GET " + base + "/api/v1/file/abc123 → 200"));
  plugin->Close();
  // The nil in the log line means that the process ended without an error.
  EXPECT_TRUE(log.Has("beendet (<nil>)"));
  plugin.reset();
  // The hoster is a child process too and must be gone before the children are counted.
  hoster.reset();
  EXPECT_EQ(testing::LeftChildren(), 0);
}

}  // namespace
}  // namespace plugins::process
