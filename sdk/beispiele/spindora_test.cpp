// spindora driven over its standard streams, the test playing the host; and
// once end to end against the example hoster. Every test runs for both
// samples: the C++ program and spindora-py, which must behave alike byte for
// byte (the Python one with Debian's python3 on Linux; it is skipped where
// there is none, as on Windows).

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "internal/platform/os/linereader.h"
#include "internal/platform/os/process.h"
#include "internal/platform/text/text.h"

#ifdef _WIN32
#include <windows.h>

#include "internal/platform/os/win32/win32_text.h"
#else
#include <signal.h>
#endif

namespace {

using nlohmann::json;
using platform::Context;

// Every wait of these tests ends by itself only if a program hangs.
constexpr auto kSafety = std::chrono::seconds(60);

// One running program with its output read as lines.
class Child {
 public:
  explicit Child(platform::Command cmd) {
    auto p = platform::SystemProcessStarter()->Start(cmd);
    if (!p) throw std::runtime_error(p.error().Text());
    proc_ = *p;
    lines_ = std::make_unique<platform::LineReader>(proc_->Stdout(), 1 << 16, 64 << 20);
  }
  ~Child() {
    proc_->Kill();
    (void)proc_->Wait();
  }

  // Writes text to the child's input; true when all of it was written.
  bool Write(std::string_view data) {
    auto [ctx, cancel] = platform::WithTimeout(Context(), kSafety);
    const bool ok = proc_->Write(ctx, data).has_value();
    cancel();
    return ok;
  }
  void Send(const std::string& line) { ASSERT_TRUE(Write(line + "\n")) << line; }

  // The next output line; "<end>" when the output has ended.
  std::string Next() {
    auto [ctx, cancel] = platform::WithTimeout(Context(), kSafety);
    auto item = lines_->Next(ctx);
    cancel();
    if (!item) return "<error: " + item.error().Text() + ">";
    if (item->kind == platform::LineKind::End) return "<end>";
    return std::string(item->text);
  }
  json NextJSON() { return json::parse(Next()); }

  platform::ExitStatus CloseAndWait() {
    (void)proc_->CloseStdin();
    return proc_->Wait();
  }
  platform::ExitStatus Wait() { return proc_->Wait(); }
  int Pid() const { return proc_->Pid(); }

 private:
  std::shared_ptr<platform::Process> proc_;
  std::unique_ptr<platform::LineReader> lines_;
};

// A program of the build: all of them are in <build>/bin, beside this one.
std::string program(const std::string& name) {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n == MAX_PATH) throw std::runtime_error("GetModuleFileNameW");
  const std::string path = platform::Narrow(self, n);
  return path.substr(0, path.find_last_of("\\/") + 1) + name + ".exe";
#else
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
#endif
}

// Debian's Python, not one found first on the search path (a pyenv shim
// may stand there): the sample must run with what the system ships.
constexpr const char* kSystemPython = "/usr/bin/python3";

// Why the Python sample cannot run here, or "" when it can (Python 3.11 or
// later at kSystemPython).
std::string pythonMissing() {
#ifdef _WIN32
  return "no Windows Python among Debian's packages; spindora-py is tested on Linux";
#else
  if (!std::filesystem::exists(kSystemPython)) return std::string(kSystemPython) + " is not installed";
  Child version(
      platform::Command{.program = kSystemPython, .args = {"-c", "import sys; print(sys.version_info >= (3, 11))"}});
  const std::string line = version.Next();
  if (line != "True") return std::string(kSystemPython) + " is older than 3.11 (" + line + ")";
  return "";
#endif
}

class SpindoraTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { platform::IgnoreSigpipe(); }
  void SetUp() override {
    if (GetParam() != "python") return;
    static const std::string missing = pythonMissing();
    if (!missing.empty()) GTEST_SKIP() << "spindora-py: " << missing;
  }
  // The sample under test, started as its plugin.json starts it.
  Child spindora() {
    if (GetParam() == "python") {
      const auto script = std::filesystem::absolute("spindora-py/spindora.py").string();
      return Child(platform::Command{.program = kSystemPython, .args = {script}});
    }
    return Child(platform::Command{.program = program("spindora")});
  }
};

INSTANTIATE_TEST_SUITE_P(Samples, SpindoraTest, ::testing::Values("cpp", "python"),
                         [](const auto& info) { return info.param; });

std::string resolveLine(int id, const std::string& url, const std::string& apiKey = "") {
  json params = {{"url", url}, {"lang", "de"}};
  if (!apiKey.empty()) params["account"] = {{"apiKey", apiKey}};
  return json{{"id", id}, {"method", "resolve"}, {"params", params}}.dump();
}

std::string answerLine(const json& id, const json& result) { return json{{"id", id}, {"result", result}}.dump(); }

TEST_P(SpindoraTest, AnswersRequestsOfTheHost) {
  struct Case {
    std::string request;
    std::string answer;  // byte for byte
  };
  const Case cases[] = {
      {R"({"id":1,"method":"hello","params":{"app":"1.5.1","lang":"de","plugin":"spindora","protocol":1}})",
       R"x({"id":1,"result":{"name":"Spindora (Demo)","protocol":1,"version":"1.0.0"}})x"},
      // The id comes back as it went, escaped as the host escapes.
      {R"({"id":"a<b>&c","method":"hello"})",
       R"x({"id":"a\u003cb\u003e\u0026c","result":{"name":"Spindora (Demo)","protocol":1,"version":"1.0.0"}})x"},
      {R"({"id":[7,{"x":null}],"method":"hello"})",
       R"x({"id":[7,{"x":null}],"result":{"name":"Spindora (Demo)","protocol":1,"version":"1.0.0"}})x"},
      // A request without an id is answered without one.
      {R"x({"method":"hello"})x", R"x({"result":{"name":"Spindora (Demo)","protocol":1,"version":"1.0.0"}})x"},
      {"{\"id\":5,\"method\":\"ping\"}\r", R"({"id":5,"error":{"code":"other","message":"unbekannte Methode ping"}})"},
      {R"({"id":6,"method":"Hello"})", R"({"id":6,"error":{"code":"other","message":"unbekannte Methode Hello"}})"},
      {R"({"id":7,"method":"resolve","params":{"url":"https://spindora.example/datei/abc"}})",
       R"({"id":7,"error":{"code":"not_found","message":"Kein Dateilink"}})"},
      {R"({"id":8,"method":"resolve","params":{"url":"http://h/f/abc\u0001"}})",
       R"({"id":8,"error":{"code":"not_found","message":"Kein Dateilink"}})"},
      {R"({"id":9,"method":"resolve","params":{"url":"http://h:port/f/abc"}})",
       R"({"id":9,"error":{"code":"not_found","message":"Kein Dateilink"}})"},
      {R"({"id":10,"method":"resolve","params":{"url":5}})",
       R"({"id":10,"error":{"code":"not_found","message":"Kein Dateilink"}})"},
      {R"({"id":11,"method":"resolve"})", R"({"id":11,"error":{"code":"not_found","message":"Kein Dateilink"}})"},
  };
  Child sp = spindora();
  for (const Case& c : cases) {
    sp.Send(c.request);
    EXPECT_EQ(sp.Next(), c.answer) << c.request;
  }
  EXPECT_EQ(sp.CloseAndWait().String(), "exit status 0");
}

TEST_P(SpindoraTest, OwnCallsAreNumberedAndTheirAnswersComeInAnyOrder) {
  Child sp = spindora();
  sp.Send(resolveLine(2, "http://h.example/f/aaa"));
  sp.Send(resolveLine(3, "http://h.example/f/bbb", "k<1>"));
  std::map<std::string, std::string> idOfFile;  // file id -> call id
  std::map<std::string, json> requests;
  for (int i = 0; i < 2; ++i) {
    const std::string line = sp.Next();
    const json call = json::parse(line);
    const std::string url = call["params"]["url"];
    idOfFile[url.substr(url.size() - 3)] = call["id"];
    requests[url.substr(url.size() - 3)] = call;
  }
  ASSERT_EQ(idOfFile.size(), 2u);
  const std::set<std::string> ids = {idOfFile["aaa"], idOfFile["bbb"]};
  EXPECT_EQ(ids, (std::set<std::string>{"g1", "g2"}));
  EXPECT_EQ(
      requests["aaa"].dump(),
      json::parse(
          R"({"id":")" + idOfFile["aaa"] +
          R"(","method":"http","params":{"headers":{"Accept":"application/json"},"method":"GET","url":"http://h.example/api/v1/file/aaa"}})")
          .dump());
  EXPECT_EQ(requests["bbb"]["params"]["headers"],
            (json{{"Accept", "application/json"}, {"Authorization", "Bearer k<1>"}}));

  // The later call is answered first; each resolve gets its own answer.
  auto body = [](const std::string& name) {
    return json{{"name", name}, {"size", 10}, {"link", "http://h.example/dl/" + name}, {"extra", true}}.dump();
  };
  sp.Send(
      answerLine(idOfFile["bbb"], {{"status", 200}, {"url", "u"}, {"headers", json::object()}, {"body", body("b")}}));
  EXPECT_EQ(sp.Next(), R"({"id":3,"result":{"links":[{"name":"b","size":10,"url":"http://h.example/dl/b"}]}})");
  sp.Send(answerLine(idOfFile["aaa"], {{"status", 200}, {"body", body("a")}}));
  EXPECT_EQ(sp.Next(), R"({"id":2,"result":{"links":[{"name":"a","size":10,"url":"http://h.example/dl/a"}]}})");
}

TEST_P(SpindoraTest, AnswersThatMatchNoCallAreDropped) {
  Child sp = spindora();
  sp.Send(resolveLine(1, "http://h/f/abc"));
  ASSERT_EQ(sp.NextJSON()["id"], "g1");
  const json wrong = {{"status", 404}, {"body", ""}};
  sp.Send(answerLine(1, wrong));  // a number, not the string "g1"
  sp.Send(answerLine("G1", wrong));
  sp.Send(answerLine("g2", wrong));
  sp.Send(R"({"id":" g1","result":{"status":404}})");
  sp.Send(answerLine("g1", {{"status", 500}}));
  EXPECT_EQ(sp.Next(), R"({"id":1,"error":{"code":"temporary","message":"Hoster antwortet mit 500"}})");
  // A second answer to a finished call changes nothing either.
  sp.Send(answerLine("g1", wrong));
  sp.Send(R"({"id":2,"method":"hello"})");
  EXPECT_EQ(json::parse(sp.Next())["id"], 2);
}

TEST_P(SpindoraTest, HostAnswersMapToResults) {
  struct Case {
    std::string answer;  // the host's answer to the http call, without its id
    std::string want;    // spindora's answer to resolve, without its id
  };
  const std::string file = R"({\"name\":\"x.bin\",\"size\":9007199254740993,\"link\":\"http://h/dl/x\"})";
  const Case cases[] = {
      {R"("result":{"status":200,"url":"u","headers":{},"body":")" + file + R"("})",
       R"("result":{"links":[{"name":"x.bin","size":9007199254740993,"url":"http://h/dl/x"}]})"},
      {R"("result":{"status":200,"body":"{\"captcha\":true,\"name\":\"x\"}"})",
       R"("error":{"code":"need_browser","message":"Captcha nötig"})"},
      {R"("result":{"status":200,"body":"{\"captcha\":false}"})",
       R"("result":{"links":[{"name":"","size":0,"url":""}]})"},
      {R"("result":{"status":200,"body":"<html>"})",
       R"("error":{"code":"other","message":"Antwort des Hosters unlesbar"})"},
      // A body the host passed on in base64 cannot be read.
      {R"("result":{"status":200,"body":"eyJuYW1lIjoieCJ9","base64":true})",
       R"("error":{"code":"other","message":"Antwort des Hosters unlesbar"})"},
      {R"("result":{"status":200,"body":"[]"})",
       R"("error":{"code":"other","message":"Antwort des Hosters unlesbar"})"},
      {R"("result":{"status":200,"body":"{\"size\":1.5}"})",
       R"("error":{"code":"other","message":"Antwort des Hosters unlesbar"})"},
      {R"("result":{"status":200,"body":"{\"name\":7}"})",
       R"("error":{"code":"other","message":"Antwort des Hosters unlesbar"})"},
      {R"("result":{"status":200,"body":"{\"captcha\":\"yes\"}"})",
       R"("error":{"code":"other","message":"Antwort des Hosters unlesbar"})"},
      {R"("result":{"status":404,"body":"weg"})",
       R"("error":{"code":"not_found","message":"Datei existiert nicht mehr"})"},
      {R"("result":{"status":401,"body":""})", R"("error":{"code":"auth","message":"API-Schlüssel ungültig"})"},
      {R"("result":{"status":500,"body":""})", R"("error":{"code":"temporary","message":"Hoster antwortet mit 500"})"},
      {R"("result":{"status":302,"body":""})", R"("error":{"code":"temporary","message":"Hoster antwortet mit 302"})"},
      {R"("result":{})", R"("error":{"code":"temporary","message":"Hoster antwortet mit 0"})"},
      {R"("result":null)", R"("error":{"code":"temporary","message":"Hoster antwortet mit 0"})"},
      {R"("result":{"status":"200","body":"{}"})",
       R"("error":{"code":"temporary","message":"Hoster antwortet mit 0"})"},
      {R"("result":{"status":200.5})", R"("error":{"code":"temporary","message":"Hoster antwortet mit 0"})"},
      {R"("error":{"code":"temporary","message":"ungültige Adresse \"ftp://h\""})",
       R"("error":{"code":"temporary","message":"ungültige Adresse \"ftp://h\""})"},
      {R"("error":{"code":"other"},"result":{"status":200,"body":")" + file + R"("})",
       R"("error":{"code":"temporary","message":""})"},
  };
  Child sp = spindora();
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    sp.Send(resolveLine(100 + n, "http://h/f/x"));
    const json call = sp.NextJSON();
    ASSERT_EQ(call["id"], "g" + std::to_string(n)) << c.answer;
    sp.Send(R"({"id":"g)" + std::to_string(n) + "\"," + c.answer + "}");
    EXPECT_EQ(sp.Next(), R"({"id":)" + std::to_string(100 + n) + "," + c.want + "}") << c.answer;
  }
}

// Long strings (an http body of megabytes) are read apart from the rest of
// a line; they must come out as any other string, wherever they stand, and
// a line whose long string is no JSON string is still no message.
TEST_P(SpindoraTest, LongStringsInAnswers) {
  const std::string pad(70 << 10, 'p');
  // Every kind of escape and UTF-8 sequence, at the start, middle and end.
  const std::string tricky = "\"\\/\b\f\n\r\t\x01\x1f<&> ä € 😀 \u2028 \\";
  const std::string name = tricky + pad + tricky + pad + tricky;
  const json file = {{"name", name}, {"size", 7}, {"link", "http://h/dl/x"}};
  const json result = {{"status", 200},
                       {"url", pad},
                       {"headers", {{"x-" + pad, "\\" + pad + "\""}, {"k", "v"}}},
                       {"extra", {"", pad + "é", "", json::object({{"a", pad}})}},
                       {"body", file.dump()}};
  const std::string want = R"({"links":[{"name":)" + json(name).dump() + R"(,"size":7,"url":"http://h/dl/x"}]})";

  Child sp = spindora();
  int n = 0;
  // The same answer with UTF-8 as it is, and with everything beyond ASCII
  // as \u escapes (surrogate pairs for the emoji).
  for (const bool ascii : {false, true}) {
    ++n;
    sp.Send(resolveLine(n, "http://h/f/x"));
    ASSERT_EQ(sp.NextJSON()["id"], "g" + std::to_string(n));
    sp.Send(json{{"id", "g" + std::to_string(n)}, {"result", result}}.dump(-1, ' ', ascii));
    const json got = sp.NextJSON();
    EXPECT_EQ(got["id"], n);
    EXPECT_EQ(got["result"].dump(), json::parse(want).dump()) << "ascii " << ascii;
  }

  // Each of these at the end of a long string makes its line no message:
  // the answer with status 404 is skipped, the one after it counts.
  const std::string bad[] = {
      "\x01",
      "\x1f",
      "\\x",
      "\\u12",
      "\\u12G4x",
      "\\ud800",
      "\\ud800x",
      "\\ud800\\u0041",
      "\\udc00",
      "\\udc00\\ud800",
      "\xff",
      "\xc0\xaf",
      "\xe0\x80\x80",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xc3",
      "\xe2\x82",
      "\\",  // escapes the closing quote: the string has no end
  };
  for (const std::string& b : bad) {
    ++n;
    const std::string id = "\"g" + std::to_string(n) + "\"";
    sp.Send(resolveLine(n, "http://h/f/x"));
    ASSERT_EQ(sp.NextJSON()["id"], "g" + std::to_string(n));
    sp.Send(R"({"id":)" + id + R"(,"result":{"status":404,"body":")" + pad + b + "\"}}");
    sp.Send(R"({"id":)" + id + R"(,"result":{"status":500}})");
    EXPECT_EQ(sp.Next(), R"({"id":)" + std::to_string(n) +
                             R"(,"error":{"code":"temporary","message":"Hoster antwortet mit 500"}})")
        << json(b).dump();
  }
}

TEST_P(SpindoraTest, CallsTheLinksOwnSchemeAndHost) {
  struct Case {
    std::string link, url;
  };
  const Case cases[] = {
      {"http://h.example/f/abc123", "http://h.example/api/v1/file/abc123"},
      {"https://Host.example:8443/view?file=/f/XyZ9&x=%zz#top", "https://Host.example:8443/api/v1/file/XyZ9"},
      {"http://h.example/#/f/frag", "http://h.example/api/v1/file/frag"},
      {"HTTP://user:pw@h.example/f/a/f/b", "http://h.example/api/v1/file/a"},
      {"http://[::1]:8080/f/v6", "http://[::1]:8080/api/v1/file/v6"},
      {"http://h.example/f/a-b", "http://h.example/api/v1/file/a"},
  };
  Child sp = spindora();
  for (const Case& c : cases) {
    sp.Send(resolveLine(1, c.link));
    const json call = sp.NextJSON();
    EXPECT_EQ(call["params"]["url"], c.url) << c.link;
    sp.Send(answerLine(call["id"], {{"status", 404}}));
    EXPECT_EQ(sp.NextJSON()["error"]["code"], "not_found") << c.link;
  }
}

TEST_P(SpindoraTest, ShutdownEndsItWhileAResolveWaits) {
  Child sp = spindora();
  sp.Send(resolveLine(1, "http://h/f/abc"));
  ASSERT_EQ(sp.NextJSON()["method"], "http");
  sp.Send(R"({"method":"shutdown"})");
  // Its input stays open: the shutdown line alone ends it.
  EXPECT_EQ(sp.Wait().String(), "exit status 0");
  EXPECT_EQ(sp.Next(), "<end>");
}

TEST_P(SpindoraTest, EndOfInputEndsItWhileAResolveWaits) {
  Child sp = spindora();
  sp.Send(resolveLine(1, "http://h/f/abc"));
  ASSERT_EQ(sp.NextJSON()["method"], "http");
  EXPECT_EQ(sp.CloseAndWait().String(), "exit status 0");
  EXPECT_EQ(sp.Next(), "<end>");
}

TEST_P(SpindoraTest, TakesLinesUpTo32MiB) {
  Child sp = spindora();
  // Just below the limit, with its line feed: still a message.
  const std::string head = R"({"id":1,"method":"hello","params":{"pad":")";
  const std::string tail = "\"}}";
  sp.Send(head + std::string((32 << 20) - head.size() - tail.size() - 1, 'x') + tail);
  EXPECT_EQ(json::parse(sp.Next())["id"], 1);
}

TEST_P(SpindoraTest, ALineOf33MiBEndsIt) {
  Child sp = spindora();
  // The write may fail halfway: the program stops reading at 32 MiB.
  (void)sp.Write(R"({"id":1,"method":"hello","params":{"pad":")" + std::string(33 << 20, 'x') + "\"}}\n" +
                 R"({"id":2,"method":"hello"})" + "\n");
  EXPECT_EQ(sp.Wait().String(), "exit status 0");
  EXPECT_EQ(sp.Next(), "<end>");
}

TEST_P(SpindoraTest, SkipsLinesThatAreNoMessage) {
  Child sp = spindora();
  for (const std::string line : {"", "\r", "kein JSON", "[1,2]", "\"hello\"", "null", "{\"id\":3,\"method\":\"hello\"",
                                 "{\"id\":3,\"method\":5}", "{\"id\":3,\"method\":\"hello\",\"error\":\"x\"}",
                                 "{\"id\":3,\"method\":\"hello\"} x", "{\"id\":3,\"method\":\"hel\xfflo\"}",
                                 // Not JSON, though some decoders take them.
                                 "{\"id\":NaN,\"method\":\"hello\"}", "{\"id\":1e400,\"method\":\"hello\"}",
                                 "{\"id\":\"\\ud800\",\"method\":\"hello\"}"}) {
    sp.Send(line);
  }
  sp.Send(R"({"id":4,"method":"hello"})");
  EXPECT_EQ(json::parse(sp.Next())["id"], 4);
  EXPECT_EQ(sp.CloseAndWait().String(), "exit status 0");
  EXPECT_EQ(sp.Next(), "<end>");
}

// --- end to end against the example hoster ---

class ExampleHoster {
 public:
  ExampleHoster()
      : child_(platform::Command{.program = program("kx-example-hoster"), .args = {"-wait", "0", "-apikey", "k3y"}}) {
    base_ = child_.Next();
  }
  const std::string& Base() const { return base_; }
  Child& Proc() { return child_; }

 private:
  Child child_;
  std::string base_;
};

// Serves spindora's http calls as a host does, with a plain client; the
// API is text, so bodies go back as they are unless the type is binary.
json serveHTTP(const json& params, const std::string& base) {
  const std::string url = params["url"];
  EXPECT_EQ(url.rfind(base, 0), 0u) << url;
  httplib::Client cli(base);
  httplib::Headers headers;
  for (const auto& [k, v] : params["headers"].items()) headers.emplace(k, v.get<std::string>());
  auto res = cli.Get(url.substr(base.size()), headers);
  if (!res) return {{"status", 0}};
  const std::string type = res->get_header_value("Content-Type");
  json result = {{"status", res->status}, {"url", url}, {"headers", {{"content-type", type}}}};
  if (type.rfind("application/octet-stream", 0) == 0) {
    result["body"] = platform::Base64Encode(res->body);
    result["base64"] = true;
  } else {
    result["body"] = res->body;
  }
  return result;
}

TEST_P(SpindoraTest, ResolvesAgainstTheExampleHoster) {
  ExampleHoster hoster;
  ASSERT_EQ(hoster.Base().rfind("http://127.0.0.1:", 0), 0u) << hoster.Base();
  const std::string& base = hoster.Base();
  struct Case {
    std::string file, apiKey, want;
  };
  const Case cases[] = {
      {"abc123", "",
       R"({"links":[{"name":"beispiel.bin","size":1048576,"url":")" + base + R"(/dl/abc123/beispiel.bin"}]})"},
      {"key42", "", R"({"code":"auth","message":"API-Schlüssel ungültig"})"},
      {"key42", "falsch", R"({"code":"auth","message":"API-Schlüssel ungültig"})"},
      {"key42", "k3y",
       R"({"links":[{"name":"premium \u0026 mehr.zip","size":2500000,"url":")" + base +
           R"(/dl/key42/premium%20%26%20mehr.zip"}]})"},
      {"cap7", "", R"({"code":"need_browser","message":"Captcha nötig"})"},
      {"gone1", "", R"({"code":"not_found","message":"Datei existiert nicht mehr"})"},
      {"nix", "", R"({"code":"not_found","message":"Datei existiert nicht mehr"})"},
      {"err500", "", R"({"code":"temporary","message":"Hoster antwortet mit 500"})"},
      {"bin9", "", R"({"code":"other","message":"Antwort des Hosters unlesbar"})"},
  };
  Child sp = spindora();
  sp.Send(R"({"id":1,"method":"hello","params":{"app":"1.5.1","lang":"de","plugin":"spindora","protocol":1}})");
  ASSERT_EQ(sp.NextJSON()["result"]["protocol"], 1);
  int id = 1;
  for (const Case& c : cases) {
    sp.Send(resolveLine(++id, base + "/f/" + c.file, c.apiKey));
    const json call = sp.NextJSON();
    ASSERT_EQ(call["method"], "http") << call.dump();
    sp.Send(answerLine(call["id"], serveHTTP(call["params"], base)));
    const json answer = sp.NextJSON();
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ((answer.contains("result") ? answer["result"] : answer["error"]).dump(), json::parse(c.want).dump())
        << c.file;
  }
  EXPECT_EQ(sp.CloseAndWait().String(), "exit status 0");

#ifndef _WIN32
  // Windows has no SIGTERM; there the hoster ends on a console event, which
  // Wine cannot send to a program without a terminal, so it is killed.
  ::kill(hoster.Proc().Pid(), SIGTERM);
  EXPECT_EQ(hoster.Proc().Wait().String(), "exit status 0");
#endif
}

TEST(ExampleHosterTest, PagesForRulesPlugins) {
  ExampleHoster hoster;
  httplib::Client cli(hoster.Base());
  auto file = cli.Get("/f/abc123");
  ASSERT_TRUE(file);
  EXPECT_NE(file->body.find(R"(<h1 class="name">beispiel.bin</h1>)"), std::string::npos);
  EXPECT_NE(file->body.find(R"(<form id="free" method="post" action="/f/abc123/free">)"), std::string::npos);
  EXPECT_NE(cli.Get("/f/cap7")->body.find("g-recaptcha"), std::string::npos);
  EXPECT_EQ(cli.Get("/f/gone1")->status, 404);

  auto wait = cli.Post("/f/abc123/free", "token=t&free=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(wait);
  EXPECT_NE(wait->body.find(R"(data-wait="0")"), std::string::npos);
  const size_t at = wait->body.find("/f/abc123/go?ticket=");
  ASSERT_NE(at, std::string::npos);
  auto link = cli.Get(wait->body.substr(at, wait->body.find('"', at) - at));
  ASSERT_TRUE(link);
  EXPECT_NE(link->body.find(R"(href="/dl/abc123/beispiel.bin" data-size="1048576")"), std::string::npos);
  EXPECT_EQ(cli.Get("/f/abc123/go?ticket=falsch")->status, 403);

  auto dl = cli.Get("/dl/abc123/beispiel.bin");
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->body.size(), 1048576u);

  EXPECT_NE(
      cli.Post("/login", "user=demo&pass=nein", "application/x-www-form-urlencoded")->body.find("Falsches Passwort"),
      std::string::npos);
  auto login = cli.Post("/login", "user=demo&pass=demo", "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 302);
  const std::string cookie = login->get_header_value("Set-Cookie");
  ASSERT_EQ(cookie.rfind("session=", 0), 0u) << cookie;
  const httplib::Headers session = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  EXPECT_NE(cli.Get("/account", session)->body.find("Angemeldet als demo"), std::string::npos);
  EXPECT_NE(cli.Get("/f/abc123", session)->body.find(R"(class="download")"), std::string::npos);
  EXPECT_EQ(cli.Get("/account")->status, 302);
}

}  // namespace
