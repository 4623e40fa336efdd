// spindora: a complete, small Kestrix process plugin. Copy it and change
// resolve() for your hoster.
//
// The host starts this program in the plugin folder and talks to it over
// standard input and output, one JSON object per line:
//   host -> plugin   {"id":1,"method":"hello","params":{...}}      answer it
//                    {"id":2,"method":"resolve","params":{"url":...}}
//                    {"method":"shutdown"}                         end at once
//   plugin -> host   {"id":2,"result":{...}} or {"id":2,"error":{"code":...,"message":...}}
//                    {"id":"g1","method":"http","params":{...}}    the host fetches a page
// Standard output carries nothing but these lines; write diagnostics to
// standard error, which the host logs.
//
// Build: g++ -std=c++17 -O2 -pthread spindora.cpp -o spindora
// Windows (MinGW-w64): g++ -std=c++17 -O2 -static spindora.cpp -o spindora.exe

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

// ordered_json writes members in the order they are set, so messages come
// out as the host's own: "id" first, results with their keys in order.
using json = nlohmann::ordered_json;

// One protocol message. Absent members are null (the id: absent).
struct Msg {
  bool hasID = false;
  json id;  // any JSON value; answers repeat it unchanged
  std::string method;
  json params, result, error;
};

// ---------------------------------------------------------------- writing

// The text of a value as the host writes JSON: compact, with <, > and &
// (and U+2028, U+2029) escaped. nlohmann/json leaves these characters as they
// are; in its output they can only stand inside strings, so replacing them
// everywhere is safe.
std::string toJSON(const json& v) {
  std::string s = v.dump(-1, ' ', false, json::error_handler_t::replace);
  static const std::pair<std::string, std::string> escapes[] = {
      {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"}, {"\u2028", "\\u2028"}, {"\u2029", "\\u2029"}};
  for (const auto& [from, to] : escapes) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

std::mutex outMu;  // held while one message is written, so lines never interleave

// Writes one message as one line. A failed write is ignored (the host may
// have gone; we then end through the end of our input).
void send(const json& message) {
  const std::string line = toJSON(message) + "\n";
  std::lock_guard<std::mutex> lock(outMu);
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
  std::cout.clear();
}

// Ends the program at once, with status 0. Handler threads may still be
// running, so no destructors run: everything written is flushed, and the
// lock is kept so that no thread starts a new line meanwhile. (_Exit, not
// quick_exit: the Windows C runtime of MinGW has only the former.)
[[noreturn]] void quit() {
  outMu.lock();
  std::cout.flush();
  std::_Exit(0);
}

// ---------------------------------------------------------------- reading

// Member `key` of an object as a T; T() when it is missing or null. Throws
// for a value of another type. (nlohmann/json would turn 1.5 or true into
// an integer; a plugin should not accept such a size.)
template <class T>
T member(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return T();
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (!it->is_number_integer()) throw std::invalid_argument(key);
  }
  return it->template get<T>();
}

// Decodes one input line; false when it is no message.
bool parseMsg(const std::string& line, Msg& m) {
  json j = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return false;  // also true for lines that do not parse
  try {
    m.method = member<std::string>(j, "method");
  } catch (const std::exception&) {
    return false;
  }
  m.hasID = j.contains("id");
  if (m.hasID) m.id = j["id"];
  m.params = j.value("params", json());
  m.result = j.value("result", json());
  m.error = j.value("error", json());
  return m.error.is_null() || m.error.is_object();
}

// Reads one line into `line`, without its line feed and a carriage return
// before it. False at the end of the input, on a read error, and for a line
// of more than 32 MiB, which the program does not take.
bool readLine(std::string& line) {
  constexpr size_t kMaxLine = 32 << 20;
  std::streambuf* in = std::cin.rdbuf();
  line.clear();
  for (int c = in->sbumpc(); c != '\n'; c = in->sbumpc()) {
    if (c == std::char_traits<char>::eof()) return !line.empty();  // a last line without line feed counts
    if (line.size() + 1 >= kMaxLine) return false;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// ------------------------------------------------------- calling the host

std::mutex waitMu;  // guards `waiting` and `nextID`
std::unordered_map<std::string, std::promise<Msg>> waiting;  // our calls, by id text
long nextID = 0;

// Hands an answer of the host to the call that waits for it; an answer that
// matches no call is dropped. Ids match by their JSON text: "g1" (with its
// quotes) is not 1.
void deliver(Msg answer) {
  std::promise<Msg> slot;
  {
    std::lock_guard<std::mutex> lock(waitMu);
    const auto it = waiting.find(toJSON(answer.id));
    if (it == waiting.end()) return;
    slot = std::move(it->second);
    waiting.erase(it);
  }
  slot.set_value(std::move(answer));
}

// Sends a request to the host and waits for its answer, without a time
// limit (the host answers every call and ends us on shutdown). Returns the
// answer; `failure` gets the error message when the host answered with one.
Msg call(const std::string& method, const json& params, std::string& failure) {
  std::string idText;
  std::future<Msg> answer;
  {
    std::lock_guard<std::mutex> lock(waitMu);
    idText = "\"g" + std::to_string(++nextID) + "\"";
    answer = waiting[idText].get_future();
  }
  send(json{{"id", json::parse(idText)}, {"method", method}, {"params", params}});
  Msg m = answer.get();
  failure.clear();
  if (!m.error.is_null()) {
    try {
      failure = member<std::string>(m.error, "message");
    } catch (const std::exception&) {
    }
  }
  return m;
}

// ---------------------------------------------------------- the requests

// What a request gives: a result, or an error with code and message.
struct Outcome {
  json result;
  std::string code, message;  // code empty: success
};

Outcome fail(std::string code, std::string message) { return {json(), std::move(code), std::move(message)}; }

// Splits a link into scheme (lower case) and host (with its port). False for
// text that is no URL: control characters, a broken %-escape outside the
// query, nothing before a leading ":", a port that is not a number.
bool splitLink(const std::string& link, std::string& scheme, std::string& host) {
  static const std::regex bad(R"([\x00-\x1f\x7f]|^:|%(?![0-9A-Fa-f]{2}))");
  static const std::regex query(R"(\?[^#]*)");
  static const std::regex parts(R"(^(?:([A-Za-z][A-Za-z0-9+.\-]*):)?(?://(?:[^/?#]*@)?([^/?#]*))?)");
  static const std::regex port(R"(^(\[[^\]]*\]|[^:\[\]]*)(:[0-9]*)?$)");
  std::smatch m;
  if (std::regex_search(std::regex_replace(link, query, ""), bad)) return false;
  std::regex_search(link, m, parts);  // always matches, perhaps emptily
  scheme = m[1];
  host = m[2];
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::regex_match(host, port);
}

// Turns a link of the example hoster into its download link, through the
// hoster's JSON API: GET <scheme>://<host>/api/v1/file/<id>.
Outcome resolve(const json& params) {
  std::string link, apiKey;
  try {
    link = member<std::string>(params, "url");
    apiKey = member<std::string>(params.value("account", json()), "apiKey");
  } catch (const std::exception&) {
    link.clear();  // unreadable parameters are no link
    apiKey.clear();
  }

  // The file id may stand anywhere in the link: path, query or fragment.
  static const std::regex idRe("/f/([A-Za-z0-9]+)");
  std::smatch id;
  std::string scheme, host;
  if (!std::regex_search(link, id, idRe) || !splitLink(link, scheme, host)) {
    return fail("not_found", "Kein Dateilink");
  }

  json headers = {{"Accept", "application/json"}};
  if (!apiKey.empty()) headers["Authorization"] = "Bearer " + apiKey;
  // No "session" (the host's default cookie session) and no "follow"
  // (redirects are followed).
  std::string failure;
  const Msg answer = call("http",
                          json{{"headers", headers},
                               {"method", "GET"},
                               {"url", scheme + "://" + host + "/api/v1/file/" + id[1].str()}},
                          failure);
  if (!answer.error.is_null()) return fail("temporary", failure);

  int64_t status = 0;
  std::string body;
  try {
    status = member<int64_t>(answer.result, "status");
    body = member<std::string>(answer.result, "body");
  } catch (const std::exception&) {
    status = 0;
    body.clear();
  }
  if (status == 404) return fail("not_found", "Datei existiert nicht mehr");
  if (status == 401) return fail("auth", "API-Schlüssel ungültig");
  if (status != 200) return fail("temporary", "Hoster antwortet mit " + std::to_string(status));

  // A body the host passed on in base64 (the hoster sent no text type) does
  // not parse as JSON here either: the hoster must serve its API as text.
  const json file = json::parse(body, nullptr, false);
  Outcome out;
  try {
    if (!file.is_object()) throw std::invalid_argument("no object");
    if (member<bool>(file, "captcha")) return fail("need_browser", "Captcha nötig");
    out.result = {{"links", json::array({json{{"name", member<std::string>(file, "name")},
                                              {"size", member<int64_t>(file, "size")},
                                              {"url", member<std::string>(file, "link")}}})}};
  } catch (const std::exception&) {
    return fail("other", "Antwort des Hosters unlesbar");
  }
  return out;  // the host checks the link itself
}

// Serves one request of the host and sends exactly one answer (also for a
// request without an id: the answer then has none either).
void handle(Msg request) {
  Outcome out;
  if (request.method == "hello") {
    out.result = {{"name", "Spindora (Demo)"}, {"protocol", 1}, {"version", "1.0.0"}};
  } else if (request.method == "resolve") {
    out = resolve(request.params);
  } else {
    out = fail("other", "unbekannte Methode " + request.method);
  }
  json answer = json::object();
  if (request.hasID) answer["id"] = request.id;
  if (out.code.empty()) {
    answer["result"] = out.result;
  } else {
    answer["error"] = {{"code", out.code}, {"message", out.message}};
  }
  send(answer);
}

int main() {
#ifdef _WIN32
  // Windows opens the standard streams in text mode, which writes every
  // "\n" as "\r\n" and reads a Ctrl-Z as the end of the input. Lines end in
  // "\n" alone, on every system.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
#ifdef SIGPIPE
  // A host that has gone away must end us through the end of our input,
  // not through a signal on the next write.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);  // reading must not flush std::cout behind the writers' lock

  std::string line;
  line.reserve(1 << 20);
  while (readLine(line)) {
    Msg m;
    if (!parseMsg(line, m)) continue;  // not a message: skipped without an answer
    if (m.method == "shutdown") break;
    if (!m.method.empty()) {
      // Every request on a thread of its own: a slow resolve holds up
      // nothing, and the answers to our own calls keep flowing.
      std::thread(handle, std::move(m)).detach();
    } else {
      deliver(std::move(m));
    }
  }
  quit();  // shutdown, end of input or a read failure: requests in progress are abandoned
}
