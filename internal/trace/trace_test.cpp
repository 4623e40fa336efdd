#include "internal/trace/trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/hosters/client.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/net/http/http_testing.h"
#include "internal/plugins/rules/plugin.h"
#include "internal/trace/lint.h"
#include "internal/trace/redact.h"

namespace trace {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  TempFolder() : path(platform::MakeTempDir("kx-trace-test-").value()) {}
  ~TempFolder() { (void)platform::RemoveAll(path); }
  std::string path;
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

TEST(Folder, Rules) {
  TempFolder tmp;
  const fs::path root = tmp.path;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;  // makes what stands at the path
    bool ok;
    std::string after;  // what the folder holds afterwards
  } cases[] = {
      {"missing/with/parents", [](const fs::path&) {}, true, ".kxplugin-trace "},
      {"empty", [](const fs::path& p) { fs::create_directory(p); }, true, ".kxplugin-trace "},
      {"earlier",
       [](const fs::path& p) {
         fs::create_directory(p);
         write(p / ".kxplugin-trace", "x");
         for (const char* f : {"trace.har", "steps.jsonl", "result.json", "report.html"}) write(p / f, "old");
         write(p / "notes.txt", "the author's own");
       },
       true, ".kxplugin-trace notes.txt "},
      {"foreign",
       [](const fs::path& p) {
         fs::create_directory(p);
         write(p / "result.json", "not ours");
       },
       false, "result.json "},
      {"file", [](const fs::path& p) { write(p, "plain file"); }, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = root / c.name;
    c.prepare(p);
    auto t = Trace::Open(p.string());
    EXPECT_EQ(t.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_NE(t.error().Text().find("KXPLUGIN_TRACE"), std::string::npos) << t.error().Text();
      EXPECT_NE(t.error().Text().find(p.string()), std::string::npos) << t.error().Text();
    }
    if (fs::is_directory(p)) {
      EXPECT_EQ(listing(p), c.after);
      if (c.name == "foreign") {
        std::ifstream in(p / "result.json");
        std::string s((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(s, "not ours");
      }
    }
  }
}

TEST(Redactor, SecretsInEveryForm) {
  const Redactor r({"pä ss&1", "KEY42", ""});
  struct Case {
    std::string in, want;
  } cases[] = {
      {"user=demo&pass=p%C3%A4+ss%261", "user=demo&pass=KX-SECRET"},  // a form body
      {"/login/p%C3%A4%20ss&1", "/login/KX-SECRET"},                  // a path segment
      {R"({"pass":"pä ss&1","key":"KEY42"})", R"({"pass":"KX-SECRET","key":"KX-SECRET"})"},
      {"Bearer KEY42", "Bearer KX-SECRET"},
      {"https://demo:hunter2@host.example/x and ftp://a:b@c/", "https://demo@host.example/x and ftp://a@c/"},
      {"http://host.example/a:b@c", "http://host.example/a:b@c"},  // no user info: the path stays
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.Text(c.in), c.want) << c.in;
}

TEST(Redactor, Headers) {
  const Redactor r({"KEY42"});
  struct Case {
    std::string name, value, want;
  } cases[] = {
      {"Authorization", "Basic ZGVtbzpkZW1v", "Basic KX-SECRET"},
      {"proxy-authorization", "token", "KX-SECRET"},
      {"Cookie", "session=abcdef; lang=de", "session=KX-SECRET(6); lang=KX-SECRET(2)"},
      {"Set-Cookie", "session=abc; Path=/; HttpOnly", "session=KX-SECRET(3); Path=/; HttpOnly"},
      {"X-Api-Key", "KEY42", "KX-SECRET"},
      {"Accept", "text/html", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.Header(c.name, c.value), c.want) << c.name;
}

plugins::manifest::Manifest manifest(const std::string& rules, const std::string& extra = "") {
  auto parsed = plugins::manifest::ParseManifest(
      R"({"id":"t","name":"T","version":"1.0.0","type":"rules","domains":["host.example"],"rules":)" + rules + extra +
      "}");
  EXPECT_TRUE(parsed.manifest.has_value());
  return parsed.manifest.value_or(plugins::manifest::Manifest{});
}

std::string findings(const std::vector<Finding>& fs) {
  std::string out;
  for (const auto& f : fs) out += f.kind + " " + f.list + " " + std::to_string(f.step) + " " + f.name + "\n";
  return out;
}

TEST(Lint, Findings) {
  struct Case {
    std::string name, rules, extra, link, want;
  } cases[] = {
      {"typo in a template", R"({"resolve":[{"get":"{orgin}/login"},{"result":{"url":"{url}"}}]})", "",
       "https://host.example/f/1", "unset-variable resolve 1 orgin\n"},
      {"set later, read earlier",
       R"x({"resolve":[{"if":"var:id","get":"{url}"},{"match":"id=(?P<id>\\d+)"},{"result":{"url":"{origin}/{id}"}}]})x",
       "", "https://host.example/f/1", "unset-variable resolve 1 id\n"},
      {"page before any request", R"({"resolve":[{"match":"x"},{"result":{"url":"{url}"}}]})", "",
       "https://host.example/f/1", "unset-variable resolve 1 page\n"},
      {"account variables without accounts", R"({"resolve":[{"get":"{url}?u={user}"},{"result":{"url":"{url}"}}]})", "",
       "https://host.example/f/1", "unset-variable resolve 1 user\n"},
      {"account variables with accounts, login sets for resolve",
       R"({"login":[{"get":"{origin}/login?u={user}"},{"set":{"tok":"1"}}],"resolve":[{"get":"{url}?t={tok}&s={seg1}"},{"result":{"url":"{url}"}}]})",
       R"(,"accounts":"login")", "https://host.example/f/1", ""},
      {"groups of each", R"x({"resolve":[{"get":"{url}"},{"result":{"each":"href=\"(?P<u>[^\"]+)\"","url":"{u}"}}]})x",
       "", "https://host.example/f/1", ""},
      {"steps after a result",
       R"({"resolve":[{"get":"{url}"},{"result":{"url":"{url}"}},{"wait":"2"},{"result":{"url":"{url}"}}]})", "",
       "https://host.example/f/1", "after-result resolve 3 \nafter-result resolve 4 \n"},
      {"a conditional result ends nothing",
       R"({"resolve":[{"get":"{url}"},{"if":"var:page","result":{"url":"{url}"}},{"result":{"url":"{url}"}}]})", "",
       "https://host.example/f/1", ""},
      {"patterns that match the empty text",
       R"({"resolve":[{"get":"{url}"},{"fail":"x*"},{"browser":"^"},{"fail":"x+"},{"result":{"url":"{url}"}}]})", "",
       "https://host.example/f/1", "matches-empty resolve 2 x*\nmatches-empty resolve 3 ^\n"},
      {"link outside urlPattern", R"({"resolve":[{"result":{"url":"{url}"}}]})", R"(,"urlPattern":"/f/[0-9]+$")",
       "https://host.example/g/1", "link-not-matched  0 /f/[0-9]+$\n"},
      {"link inside urlPattern", R"({"resolve":[{"result":{"url":"{url}"}}]})", R"(,"urlPattern":"/f/[0-9]+$")",
       "https://host.example/f/1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findings(Lint(manifest(c.rules, c.extra), c.link)), c.want);
  }
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Long values are cut in steps.jsonl; a secret that the cut falls into must
// not leave its first letters behind.
TEST(Trace, SecretAtTheCutOfALongValue) {
  TempFolder tmp;
  const std::string secret = "hunter22";
  const std::string page = std::string(197, 'x') + secret + std::string(500, 'y');
  auto m = std::make_shared<plugins::manifest::Manifest>(
      manifest(R"({"resolve":[{"get":"{url}"},{"set":{"copy":"{page}"}},{"result":{"url":"{url}"}}]})"));
  auto transport = std::make_shared<platform::http::FakeTransport>(
      [&](const platform::Context&, const platform::http::Request&) -> platform::Result<platform::http::Response> {
        return platform::http::FakeResponse(200, page, {{"Content-Type", "text/html"}});
      });
  auto t = Trace::Open(tmp.path + "/t").value();
  ASSERT_TRUE(t->Begin(*m, "https://host.example/f/1", {.user = "u", .pass = secret, .apikey = ""}, "1.5.1"));
  auto plugin = plugins::rules::NewRulesPlugin(m, nullptr);
  plugin->observer = t;
  hosters::Client client = hosters::NewClient(nullptr);
  auto http = std::make_shared<hosters::HTTPSettings>(*client.HTTP);
  http->Transport = t->Wrap(transport);
  client.HTTP = http;
  auto links = plugin->Resolve({}, client, "https://host.example/f/1");
  ASSERT_TRUE(links.has_value());
  t->Finish({.status = 0, .ms = 1, .links = &*links});
  const std::string steps = slurp(fs::path(tmp.path) / "t/steps.jsonl");
  EXPECT_EQ(steps.find("xhun"), std::string::npos);
  EXPECT_NE(steps.find(R"("length":705)"), std::string::npos) << steps.substr(0, 600);
  for (const char* f : {"steps.jsonl", "trace.har", "result.json", "report.html"}) {
    EXPECT_EQ(slurp(fs::path(tmp.path) / "t" / f).find(secret), std::string::npos) << f;
  }
}

}  // namespace
}  // namespace trace
