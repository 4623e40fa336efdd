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
// One thread does all the work: it reads a line, and either serves the
// host's request or hands the host's answer to the call of ours that waits
// for it. A request that needs the host's help (resolve needs an http call)
// does not wait for the answer: call() takes what to do with the answer,
// and the reader does that when the answer comes. So requests overlap, a
// slow hoster holds up nothing, and no thread is started or woken per
// request. Handlers must therefore not block; a plugin that has to wait
// (a hoster's countdown, say) does so on a thread of its own, from which it
// may use send() and call() as well.
//
// Build: g++ -std=c++17 -O2 -pthread spindora.cpp -o spindora
// Windows (MinGW-w64): g++ -std=c++17 -O2 -static spindora.cpp -o spindora.exe

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#else
#include <unistd.h>

#include <cerrno>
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

// Ends the program at once, with status 0. Threads of the plugin's own may
// still be running, so no destructors run: everything written is flushed,
// and the lock is kept so that no thread starts a new line meanwhile.
// (_Exit, not quick_exit: the Windows C runtime of MinGW has only the former.)
[[noreturn]] void quit() {
  outMu.lock();
  std::cout.flush();
  std::_Exit(0);
}

// ---------------------------------------------------------------- reading

// Reads what standard input has, up to `n` bytes, waiting only while there
// is nothing: the count, 0 at the end of the input, -1 on a failure.
long readInput(char* to, size_t n) {
#ifdef _WIN32
  return _read(0, to, static_cast<unsigned>(n < (1u << 30) ? n : (1u << 30)));
#else
  for (;;) {
    const ssize_t got = ::read(0, to, n);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
#endif
}

// Standard input as lines. It is read in large pieces into one buffer, and
// each line is handed out where it lies there, without a copy; the buffer
// grows for long lines, up to the longest line the program takes.
class LineReader {
 public:
  // The next line, without its line feed and a carriage return before it;
  // valid until the next call. False at the end of the input, on a read
  // error, and for a line of more than 32 MiB (line feed included), which
  // the program does not take. A last line without line feed counts.
  bool next(std::string_view& line) {
    constexpr size_t kMaxLine = 32 << 20;
    for (;;) {
      if (const void* lf = std::memchr(&buf_[scanned_], '\n', end_ - scanned_)) {
        const size_t len = static_cast<const char*>(lf) - &buf_[start_];
        line = std::string_view(&buf_[start_], len);
        start_ = scanned_ = start_ + len + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
      }
      scanned_ = end_;
      if (end_ - start_ >= kMaxLine) return false;
      if (atEnd_) {
        if (start_ == end_) return false;
        line = std::string_view(&buf_[start_], end_ - start_);
        start_ = scanned_ = end_;
        if (line.back() == '\r') line.remove_suffix(1);
        return true;
      }
      // Room for more: the unfinished line to the front, and a larger
      // buffer when it fills this one.
      if (start_ > 0) {
        std::memmove(&buf_[0], &buf_[start_], end_ - start_);
        end_ -= start_;
        scanned_ = end_;
        start_ = 0;
      }
      if (end_ == buf_.size()) buf_.resize(buf_.size() * 2 < kMaxLine ? buf_.size() * 2 : kMaxLine);
      const long got = readInput(&buf_[end_], buf_.size() - end_);
      if (got <= 0) {
        atEnd_ = true;  // a read error ends the input like its end
      } else {
        end_ += static_cast<size_t>(got);
      }
    }
  }

 private:
  std::string buf_ = std::string(1 << 20, '\0');  // starts at 1 MiB
  size_t start_ = 0;                              // where the next line begins
  size_t scanned_ = 0;                            // up to here there is no line feed after start_
  size_t end_ = 0;                                // end of what has been read
  bool atEnd_ = false;
};

// Decodes the inside of a JSON string (what stands between its quotes) the
// way nlohmann/json's parser does: the same escapes, and the same refusal of
// control characters, of half a surrogate pair and of bytes that are no
// UTF-8. False for text that is no string's inside.
bool decodeString(std::string_view s, std::string& out) {
  // The four hex digits of a \u escape at `at`.
  auto hex4 = [&s](size_t at, uint32_t& v) {
    if (at + 4 > s.size()) return false;
    v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const char c = s[k];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    return true;
  };
  out.clear();
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII (no control character, no backslash), the bulk of any
    // long text, goes over in runs. The run is found eight bytes at a time
    // while all eight are plain: a byte's high bit is set in `flags` if it
    // is beyond ASCII, below 0x20, or a backslash (the usual word tricks).
    size_t run = i;
    for (; run + 8 <= s.size(); run += 8) {
      constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
      uint64_t w;
      std::memcpy(&w, s.data() + run, 8);
      const uint64_t noBackslash = w ^ (ones * '\\');
      const uint64_t flags = w | ((w - ones * 0x20) & ~w) | ((noBackslash - ones) & ~noBackslash);
      if ((flags & highs) != 0) break;
    }
    while (run < s.size() && static_cast<unsigned char>(s[run]) >= 0x20 && static_cast<unsigned char>(s[run]) < 0x80 &&
           s[run] != '\\') {
      ++run;
    }
    out.append(s, i, run - i);
    i = run;
    if (i == s.size()) break;

    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20) return false;
    if (c == '\\') {
      if (i + 1 == s.size()) return false;
      const char e = s[i + 1];
      i += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(i, cp)) return false;
          i += 4;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a second half without a first
          if (cp >= 0xD800 && cp <= 0xDBFF) {              // needs its second half
            uint32_t low = 0;
            if (s.compare(i, 2, "\\u") != 0 || !hex4(i + 2, low) || low < 0xDC00 || low > 0xDFFF) return false;
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          // The code point in UTF-8.
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default: return false;
      }
      continue;
    }
    // A UTF-8 sequence: its length and the range of its second byte by its
    // first (no overlong forms, no surrogates, nothing above U+10FFFF).
    size_t more;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + more >= s.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
    }
    out.append(s, i, more + 1);
    i += more + 1;
  }
  return true;
}

// Parses one JSON text; false when it is none. nlohmann/json's parser takes
// a text byte by byte with some bookkeeping for each, which for the body of
// an http answer (4 MiB of base64, 5.6 MB on the line) took 40 ms. So every
// string value of 64 KiB or more is taken out of the text first and decoded
// by decodeString, the parser sees "" in its place, and the decoded string
// is put back as the parser hands over the values, which it does in the
// order they stand in the text.
bool parseJSON(std::string_view text, json& out) {
  constexpr size_t kLongString = 64 << 10;
  std::string rest;                                 // the text with the long strings cut out
  std::vector<std::pair<size_t, std::string>> cut;  // (number among the string values, decoded text)
  size_t values = 0;                                // string values seen so far
  size_t kept = 0;                                  // the text up to here is in `rest`
  if (text.size() >= kLongString) {
    // Outside of strings no token holds a quote, so each quote found here
    // opens a string; it ends at the next quote without an odd number of
    // backslashes before it.
    for (size_t open = text.find('"'); open != std::string_view::npos; open = text.find('"', open)) {
      size_t close = open;
      do {
        close = text.find('"', close + 1);
        if (close == std::string_view::npos) return false;  // a string without an end
        size_t backslashes = 0;
        while (text[close - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) break;
      } while (true);
      const size_t after = text.find_first_not_of(" \t\r\n", close + 1);
      const bool isKey = after != std::string_view::npos && text[after] == ':';
      if (!isKey) {
        if (close - open - 1 >= kLongString) {
          std::string s;
          if (!decodeString(text.substr(open + 1, close - open - 1), s)) return false;
          rest.append(text.substr(kept, open - kept));
          rest += "\"\"";
          kept = close + 1;
          cut.emplace_back(values, std::move(s));
        }
        ++values;
      }
      open = close + 1;
    }
  }
  if (cut.empty()) {
    out = json::parse(text, nullptr, /*allow_exceptions=*/false);
  } else {
    rest.append(text.substr(kept));
    size_t seen = 0, next = 0;
    out = json::parse(
        rest,
        [&](int, json::parse_event_t event, json& value) {
          if (event == json::parse_event_t::value && value.is_string()) {
            if (next < cut.size() && cut[next].first == seen) value = std::move(cut[next++].second);
            ++seen;
          }
          return true;
        },
        /*allow_exceptions=*/false);
  }
  return !out.is_discarded();
}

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

// The same for a text that may be megabytes, such as the body of an http
// answer: moved out of `obj`, not copied.
std::string takeText(json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  return std::move(it->get_ref<std::string&>());  // throws for a value of another type
}

// Takes member `key` out of an object; null when it is missing.
json take(json& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() ? json() : std::move(*it);
}

// Decodes one input line; false when it is no message.
bool parseMsg(std::string_view line, Msg& m) {
  json j;
  if (!parseJSON(line, j) || !j.is_object()) return false;
  try {
    m.method = member<std::string>(j, "method");
  } catch (const std::exception&) {
    return false;
  }
  m.hasID = j.contains("id");
  m.id = take(j, "id");
  m.params = take(j, "params");
  m.result = take(j, "result");
  m.error = take(j, "error");
  return m.error.is_null() || m.error.is_object();
}

// ------------------------------------------------------- calling the host

// What to do with the host's answer to one of our calls. `failure` is the
// error message when the host answered with an error, else empty.
using AnswerHandler = std::function<void(Msg answer, const std::string& failure)>;

std::mutex waitMu;                                       // guards `waiting` and `nextID`
std::unordered_map<std::string, AnswerHandler> waiting;  // our calls, by id text
long nextID = 0;

// Hands an answer of the host to the call that waits for it; an answer that
// matches no call is dropped. Ids match by their JSON text: "g1" (with its
// quotes) is not 1.
void deliver(Msg answer) {
  AnswerHandler then;
  {
    std::lock_guard<std::mutex> lock(waitMu);
    const auto it = waiting.find(toJSON(answer.id));
    if (it == waiting.end()) return;
    then = std::move(it->second);
    waiting.erase(it);
  }
  std::string failure;
  if (!answer.error.is_null()) {
    try {
      failure = member<std::string>(answer.error, "message");
    } catch (const std::exception&) {
    }
  }
  then(std::move(answer), failure);
}

// Sends a request to the host; `then` gets its answer, without a time limit
// (the host answers every call and ends us on shutdown).
void call(const std::string& method, const json& params, AnswerHandler then) {
  std::string idText;
  {
    std::lock_guard<std::mutex> lock(waitMu);
    idText = "\"g" + std::to_string(++nextID) + "\"";
    waiting[idText] = std::move(then);
  }
  send(json{{"id", json::parse(idText)}, {"method", method}, {"params", params}});
}

// ---------------------------------------------------------- the requests

// What a request gives: a result, or an error with code and message.
struct Outcome {
  json result;
  std::string code, message;  // code empty: success
};

Outcome fail(std::string code, std::string message) { return {json(), std::move(code), std::move(message)}; }

// Where a request's outcome goes once it is known.
using Done = std::function<void(const Outcome&)>;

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

// Reads the host's answer to our http call to the hoster's API.
Outcome fromAPI(Msg answer, const std::string& failure) {
  if (!answer.error.is_null()) return fail("temporary", failure);

  int64_t status = 0;
  std::string body;
  try {
    status = member<int64_t>(answer.result, "status");
    body = takeText(answer.result, "body");
  } catch (const std::exception&) {
    status = 0;
    body.clear();
  }
  if (status == 404) return fail("not_found", "Datei existiert nicht mehr");
  if (status == 401) return fail("auth", "API-Schlüssel ungültig");
  if (status != 200) return fail("temporary", "Hoster antwortet mit " + std::to_string(status));

  // A body the host passed on in base64 (the hoster sent no text type) does
  // not parse as JSON here either: the hoster must serve its API as text.
  json file;
  Outcome out;
  try {
    if (!parseJSON(body, file) || !file.is_object()) throw std::invalid_argument("no object");
    if (member<bool>(file, "captcha")) return fail("need_browser", "Captcha nötig");
    out.result = {{"links", json::array({json{{"name", member<std::string>(file, "name")},
                                              {"size", member<int64_t>(file, "size")},
                                              {"url", member<std::string>(file, "link")}}})}};
  } catch (const std::exception&) {
    return fail("other", "Antwort des Hosters unlesbar");
  }
  return out;  // the host checks the link itself
}

// Turns a link of the example hoster into its download link, through the
// hoster's JSON API: GET <scheme>://<host>/api/v1/file/<id>. `done` gets
// the outcome, at once or when the host has answered our http call.
void resolve(const json& params, Done done) {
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
    return done(fail("not_found", "Kein Dateilink"));
  }

  json headers = {{"Accept", "application/json"}};
  if (!apiKey.empty()) headers["Authorization"] = "Bearer " + apiKey;
  // No "session" (the host's default cookie session) and no "follow"
  // (redirects are followed). A second call would be made from inside
  // this handler, with its own handler for that answer.
  call("http",
       json{{"headers", headers}, {"method", "GET"}, {"url", scheme + "://" + host + "/api/v1/file/" + id[1].str()}},
       [done = std::move(done)](Msg answer, const std::string& failure) { done(fromAPI(std::move(answer), failure)); });
}

// Serves one request of the host: exactly one answer, now or later (also
// for a request without an id: the answer then has none either).
void handle(Msg request) {
  const bool hasID = request.hasID;
  const json id = std::move(request.id);
  Done answer = [hasID, id](const Outcome& out) {
    json a = json::object();
    if (hasID) a["id"] = id;
    if (out.code.empty()) {
      a["result"] = out.result;
    } else {
      a["error"] = {{"code", out.code}, {"message", out.message}};
    }
    send(a);
  };
  if (request.method == "hello") {
    Outcome hello;
    hello.result = {{"name", "Spindora (Demo)"}, {"protocol", 1}, {"version", "1.0.0"}};
    answer(hello);
  } else if (request.method == "resolve") {
    resolve(request.params, std::move(answer));
  } else {
    answer(fail("other", "unbekannte Methode " + request.method));
  }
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

  LineReader input;
  std::string_view line;
  while (input.next(line)) {
    Msg m;
    if (!parseMsg(line, m)) continue;  // not a message: skipped without an answer
    if (m.method == "shutdown") break;
    if (!m.method.empty()) {
      handle(std::move(m));
    } else {
      deliver(std::move(m));
    }
  }
  quit();  // shutdown, end of input or a read failure: requests in progress are abandoned
}
