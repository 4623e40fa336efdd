// A plugin for the host's tests. The first argument sets how it greets and
// ends; the link of each resolve call says what to do with that call, so
// one process can play many parts.
//
//   fake_plugin [normal|deaf|hello:<n>|hello:none|hello:null|hello:silent|
//                hello:error|hello:garbage|hello:exit|exit:<code>|sleep]
//
// deaf ignores shutdown and the end of its input; exit:<code> ends with that
// status on shutdown; sleep only sleeps. Links of resolve calls:
//   link:<url>            one link with that URL
//   params                a link whose package is the call's parameters
//   raw:<json>            the answer's result as given
//   error:<code>:<msg>    an error answer
//   noanswer              no answer, only a log line "noanswer"
//   answer-exit           answers, then exits at once with status 0
//   exit:<code>           exits at once without an answer
//   hold / release        holds the call (and logs "held"); release answers
//                         the held ones in reverse order, then itself (link
//                         https://x/<id>)
//   call:<json>           sends the message (an id "g<n>" added), and answers
//                         with a link whose package is the reply's JSON
//   fetch:<json>          like call for an http request, but the package is
//                         the size of the decoded body, read without a parser
//   lines:<n>:<text>      writes <text> as n raw lines to standard output first
//   logs:<n>              sends n log notifications "log <i>" first
//   stderr:<n>:<len>      writes n lines of <len> bytes to standard error first
//   bigline:<len>         writes one line of <len> bytes, then answers
//   fds / env / sig       a link whose package lists the open descriptors,
//                         the protocol variables and the working folder, the
//                         signal masks (fds and sig on POSIX only)
//   spawn                 starts a child that sleeps ("sleep 1000", on
//                         Windows this program in mode "sleep"), then answers
//   daemons / daemons-exit  starts descendants that hold its output open and
//                         sleep 60 s (on POSIX one in its group and a daemon
//                         in a session of its own, on Windows one child),
//                         answers, and with -exit then ends at once
//   closeout              closes its output and goes on reading its input
//   stopread              stops reading its input for good
//   flood:<n>:<json>      sends the message n times (ids "f<k>" added) before
//                         it reads anything more, then answers at once
//   floodquiet:<n>:<json> the same, then stops reading its input for good
//   post:<n>:<size>:<url> like flood, with http POSTs of <size>-byte bodies
//   tally:<n>             answers once n answers to flood messages have come,
//                         with a package counting them ("result", or the
//                         error's "<code>: <message>")
//
// On Windows the standard streams are binary, so that lines end in "\n".

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string_view>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
extern char** environ;
#endif

namespace {

using nlohmann::json;

std::string mode;
std::vector<json> held;
struct call {
  json id;     // of the host's call
  bool fetch;  // answer with the decoded body's size
};
std::map<std::string, call> waiting;  // by own request id
int nextOwn = 0;
int nextFlood = 0;
std::map<std::string, int> tallied;  // answers to flood messages, by kind
int talliedCount = 0;
std::vector<std::pair<json, int>> tallies;  // host calls waiting for a count

void send(const json& j) {
  const std::string s = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void sendRaw(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fwrite("\n", 1, 1, stdout);
  std::fflush(stdout);
}

json linkResult(const std::string& url, const std::string& package = "") {
  json l = {{"url", url}};
  if (!package.empty()) l["package"] = package;
  return json{{"links", json::array({l})}};
}

void result(const json& id, const json& r) { send({{"id", id}, {"result", r}}); }

std::string unbase64(const std::string& in) {
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < abc.size(); ++i) t[static_cast<unsigned char>(abc[i])] = static_cast<int>(i);
    return t;
  }();
  std::string out;
  out.reserve(in.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

[[noreturn]] void idleForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::string after(const std::string& s, size_t n) { return s.size() > n ? s.substr(n) : std::string(); }

void flood(int n, json m) {
  for (int i = 0; i < n; ++i) {
    m["id"] = "f" + std::to_string(++nextFlood);
    send(m);
  }
}

void answerTallies() {
  std::erase_if(tallies, [](const std::pair<json, int>& t) {
    if (talliedCount < t.second) return false;
    result(t.first, linkResult("https://x/tally", json(tallied).dump()));
    return true;
  });
}

void resolve(const json& id, const json& params) {
  const std::string link = params.value("url", "");
  if (link.starts_with("link:")) return result(id, linkResult(after(link, 5)));
  if (link == "params") return result(id, linkResult("https://x/params", params.dump()));
  if (link.starts_with("raw:")) {
    const std::string rawResult = after(link, 4);
    return sendRaw("{\"id\":" + id.dump() + ",\"result\":" + rawResult + "}");
  }
  if (link.starts_with("error:")) {
    const std::string rest = after(link, 6);
    const size_t colon = rest.find(':');
    return send({{"id", id}, {"error", {{"code", rest.substr(0, colon)}, {"message", after(rest, colon + 1)}}}});
  }
  if (link == "noanswer") return send({{"method", "log"}, {"params", {{"message", "noanswer"}}}});
  if (link == "answer-exit") {
    result(id, linkResult("https://x/answered"));
    std::_Exit(0);
  }
  if (link.starts_with("exit:")) std::_Exit(std::atoi(after(link, 5).c_str()));
  if (link == "hold") {
    held.push_back(id);
    send({{"method", "log"}, {"params", {{"message", "held"}}}});
    return;
  }
  if (link == "release") {
    for (auto it = held.rbegin(); it != held.rend(); ++it) result(*it, linkResult("https://x/" + it->dump()));
    held.clear();
    return result(id, linkResult("https://x/" + id.dump()));
  }
  if (link.starts_with("call:") || link.starts_with("fetch:")) {
    const bool fetch = link.starts_with("fetch:");
    json m = json::parse(after(link, fetch ? 6 : 5));
    const std::string own = "g" + std::to_string(++nextOwn);
    m["id"] = own;
    waiting[own] = {id, fetch};
    return send(m);
  }
  if (link.starts_with("lines:")) {
    const std::string rest = after(link, 6);
    const size_t colon = rest.find(':');
    const int n = std::atoi(rest.substr(0, colon).c_str());
    for (int i = 0; i < n; ++i) sendRaw(after(rest, colon + 1));
    return result(id, linkResult("https://x/lines"));
  }
  if (link.starts_with("logs:")) {
    const int n = std::atoi(after(link, 5).c_str());
    for (int i = 0; i < n; ++i) send({{"method", "log"}, {"params", {{"message", "log " + std::to_string(i)}}}});
    return result(id, linkResult("https://x/logs"));
  }
  if (link.starts_with("stderr:")) {
    const std::string rest = after(link, 7);
    const size_t colon = rest.find(':');
    const int n = std::atoi(rest.substr(0, colon).c_str());
    const std::string line(std::strtoul(after(rest, colon + 1).c_str(), nullptr, 10), 'e');
    for (int i = 0; i < n; ++i) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return result(id, linkResult("https://x/stderr"));
  }
  if (link.starts_with("bigline:")) {
    sendRaw(std::string(std::strtoul(after(link, 8).c_str(), nullptr, 10), 'x'));
    return result(id, linkResult("https://x/after-bigline"));
  }
#ifndef _WIN32
  if (link == "fds") {
    std::string list;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      const std::string name = e.path().filename().string();
      std::error_code ec;
      const auto target = std::filesystem::read_symlink(e.path(), ec);
      if (ec || target.string().starts_with("/proc/")) continue;  // the listing's own
      list += name + "=" + target.string() + "\n";
    }
    return result(id, linkResult("https://x/fds", list));
  }
#endif
  if (link == "env") {
    std::string list;
#ifdef _WIN32
    char** const env = _environ;
#else
    char** const env = environ;
#endif
    for (char** e = env; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.starts_with("KESTRIX_")) list += entry + "\n";
    }
    list += "CWD=" + std::filesystem::current_path().string() + "\n";
    return result(id, linkResult("https://x/env", list));
  }
#ifndef _WIN32
  if (link == "sig") {
    std::ifstream status("/proc/self/status");
    std::string line, list;
    while (std::getline(status, line)) {
      if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) list += line + "\n";
    }
    return result(id, linkResult("https://x/sig", list));
  }
  if (link == "spawn") {
    // The shell puts sleep in the background and ends; sleep stays in our group.
    if (std::system("sleep 1000 </dev/null >/dev/null 2>&1 &") != 0) std::_Exit(9);
    return result(id, linkResult("https://x/spawned"));
  }
  if (link == "daemons" || link == "daemons-exit") {
    // Both keep our output: one stays in our group, one leaves it for a
    // session of its own and is left to its grandparent by the shell.
    if (std::system("sleep 60 </dev/null 2>/dev/null & (setsid sleep 60 </dev/null 2>/dev/null &)") != 0) {
      std::_Exit(9);
    }
    result(id, linkResult("https://x/daemons"));
    if (link == "daemons-exit") std::_Exit(0);
    return;
  }
#else
  // A child of our own in mode "sleep" that stays in our job; it holds our
  // output when `holdOutput`, else none of our handles.
  const auto startSleeper = [](bool holdOutput) {
    wchar_t self[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    std::wstring line = L"\"" + std::wstring(self, n) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (holdOutput) {
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
      ::SetHandleInformation(si.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION pi{};
    // Without a console of its own when it holds the output: no console
    // host joins the job beside it.
    const DWORD flags = holdOutput ? DETACHED_PROCESS : CREATE_NO_WINDOW;
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, holdOutput ? TRUE : FALSE, flags, nullptr, nullptr,
                         &si, &pi) == 0) {
      std::_Exit(9);
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  };
  if (link == "spawn") {
    startSleeper(false);
    return result(id, linkResult("https://x/spawned"));
  }
  if (link == "daemons" || link == "daemons-exit") {
    startSleeper(true);
    result(id, linkResult("https://x/daemons"));
    if (link == "daemons-exit") std::_Exit(0);
    return;
  }
#endif
  if (link.starts_with("flood:") || link.starts_with("floodquiet:")) {
    const bool quiet = link.starts_with("floodquiet:");
    const std::string rest = after(link, quiet ? 11 : 6);
    const size_t colon = rest.find(':');
    flood(std::atoi(rest.substr(0, colon).c_str()), json::parse(after(rest, colon + 1)));
    result(id, linkResult("https://x/flood"));
    if (quiet) idleForever();
    return;
  }
  if (link.starts_with("post:")) {
    const std::string rest = after(link, 5);
    const size_t c1 = rest.find(':');
    const size_t c2 = rest.find(':', c1 + 1);
    const std::string body(std::strtoul(rest.substr(c1 + 1, c2 - c1 - 1).c_str(), nullptr, 10), 'a');
    flood(std::atoi(rest.substr(0, c1).c_str()),
          {{"method", "http"}, {"params", {{"method", "POST"}, {"url", after(rest, c2 + 1)}, {"body", body}}}});
    return result(id, linkResult("https://x/flood"));
  }
  if (link.starts_with("tally:")) {
    tallies.emplace_back(id, std::atoi(after(link, 6).c_str()));
    return answerTallies();
  }
  if (link == "closeout") {
    std::fclose(stdout);
    return;
  }
  if (link == "stopread") idleForever();
  send({{"id", id}, {"error", {{"code", "other"}, {"message", "unbekannter Link " + link}}}});
}

void hello(const json& id) {
  if (mode == "hello:silent") return;
  if (mode == "hello:error") {
    send({{"id", id}, {"error", {{"code", "other"}, {"message", "geht nicht"}}}});
    return;
  }
  if (mode == "hello:garbage") return result(id, "x");
  if (mode == "hello:null") return result(id, nullptr);
  json r = {{"name", "Fake"}, {"version", "1.0"}};
  if (mode.starts_with("hello:") && mode != "hello:none" && mode != "hello:exit") {
    r["protocol"] = std::atoi(after(mode, 6).c_str());
  } else if (mode != "hello:none") {
    r["protocol"] = 1;
  }
  result(id, r);
  if (mode == "hello:exit") std::_Exit(0);
}

// The answer to a fetch, read without a JSON parser: a general one takes
// longer over a 4 MiB body than the host does, and the host's share is what
// the benchmark measures. Relies on the host's member order and on base64
// needing no escapes.
bool fetched(const std::string& line) {
  constexpr std::string_view head = R"({"id":")";
  if (!line.starts_with(head)) return false;
  const size_t idEnd = line.find('"', head.size());
  if (idEnd == std::string::npos) return false;
  auto it = waiting.find(line.substr(head.size(), idEnd - head.size()));
  if (it == waiting.end() || !it->second.fetch) return false;
  constexpr std::string_view bodyKey = R"("body":")";
  const size_t b = line.find(bodyKey, idEnd);
  if (b == std::string::npos) return false;
  const size_t start = b + bodyKey.size();
  const size_t end = line.find('"', start);
  const bool b64 = line.find(R"("base64":true)", end) != std::string::npos;
  const std::string body = line.substr(start, end - start);
  const size_t size = b64 ? unbase64(body).size() : body.size();
  result(it->second.id, linkResult("https://x/fetched", std::to_string(size)));
  waiting.erase(it);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "normal";
#ifdef _WIN32
  for (FILE* f : {stdin, stdout, stderr}) _setmode(_fileno(f), _O_BINARY);
#endif
  if (mode == "sleep") idleForever();
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (fetched(line)) continue;
    json m = json::parse(line, nullptr, false);
    if (m.is_discarded() || !m.is_object()) continue;
    const std::string method = m.value("method", "");
    if (method.empty()) {
      if (!m.contains("id") || !m["id"].is_string()) continue;
      if (const std::string own = m["id"].get<std::string>(); own.starts_with("f")) {
        const json& e = m.contains("error") ? m["error"] : json();
        ++tallied[e.is_object() ? e.value("code", "") + ": " + e.value("message", "") : "result"];
        ++talliedCount;
        answerTallies();
        continue;
      }
      auto it = waiting.find(m["id"].get<std::string>());
      if (it == waiting.end()) continue;
      if (it->second.fetch) {
        const json& r = m["result"];
        const std::string& body = r["body"].get_ref<const std::string&>();
        const size_t size = r.value("base64", false) ? unbase64(body).size() : body.size();
        result(it->second.id, linkResult("https://x/fetched", std::to_string(size)));
      } else {
        result(it->second.id, linkResult("https://x/reply", m.dump(-1, ' ', false, json::error_handler_t::replace)));
      }
      waiting.erase(it);
      continue;
    }
    if (method == "shutdown") {
      if (mode == "deaf") continue;
      if (mode.starts_with("exit:")) return std::atoi(after(mode, 5).c_str());
      return 0;
    }
    if (method == "hello") {
      hello(m["id"]);
    } else if (method == "resolve") {
      resolve(m["id"], m["params"]);
    }
  }
  if (mode == "deaf") idleForever();
  return 0;
}
