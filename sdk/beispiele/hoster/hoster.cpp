// An example file hoster on 127.0.0.1, for trying the sample plugins out and
// for end-to-end tests. It serves
//   - a JSON API for process plugins such as spindora:
//       GET /api/v1/file/<id>  200 {"name","size","link","captcha"}, 401 without
//       the right "Authorization: Bearer <key>", 404 for a file that is gone;
//   - web pages for rules plugins: a file page /f/<id> with a form, a page
//     that asks to wait, a download link with its size, and a login form
//     that sets a session cookie (logged-in users get the link at once);
//   - the downloads themselves under /dl/<id>/<name>.
// Files: abc123 (free), key42 (needs the API key), cap7 (captcha), gone1
// (gone), err500 (answers 500), bin9 (API answer served as binary data).
//
// Usage: kx-example-hoster [-port N] [-wait SECONDS] [-apikey KEY] [-user NAME] [-pass WORD]
// Prints its address ("http://127.0.0.1:PORT") as its first line and runs
// until SIGINT or SIGTERM (on Windows: Ctrl-C, Ctrl-Break or the console
// closing). Port 0 (the default) lets the system choose.

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <httplib.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace {

struct File {
  std::string name;
  int64_t size;
  enum Kind { kFree, kNeedsKey, kCaptcha, kGone, kBroken, kBinaryAPI } kind;
};

const std::map<std::string, File> kFiles = {
    {"abc123", {"beispiel.bin", 1048576, File::kFree}},    {"key42", {"premium & mehr.zip", 2500000, File::kNeedsKey}},
    {"cap7", {"gesperrt.iso", 734003200, File::kCaptcha}}, {"gone1", {"alt.txt", 12, File::kGone}},
    {"err500", {"kaputt.dat", 99, File::kBroken}},         {"bin9", {"binaer.dat", 4096, File::kBinaryAPI}},
};

struct Options {
  int port = 0;
  int wait = 5;
  std::string apikey = "geheim";
  std::string user = "demo";
  std::string pass = "demo";
};

std::string randomToken() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
         "</title></head>\n<body>\n" + body + "</body></html>\n";
}

void html(httplib::Response& res, int status, const std::string& title, const std::string& body) {
  res.status = status;
  res.set_content(page(title, body), "text/html; charset=utf-8");
}

class Hoster {
 public:
  Hoster(Options opts, std::string base) : opts_(std::move(opts)), base_(std::move(base)) {}

  void Routes(httplib::Server& svr) {
    svr.Get(R"(/api/v1/file/([A-Za-z0-9]+))", [this](const auto& req, auto& res) { api(req, res); });
    svr.Get(R"(/f/([A-Za-z0-9]+))", [this](const auto& req, auto& res) { filePage(req, res); });
    svr.Post(R"(/f/([A-Za-z0-9]+)/free)", [this](const auto& req, auto& res) { freeDownload(req, res); });
    svr.Get(R"(/f/([A-Za-z0-9]+)/go)", [this](const auto& req, auto& res) { afterWait(req, res); });
    svr.Get(R"(/dl/([A-Za-z0-9]+)/[^/]+)", [](const auto& req, auto& res) { download(req, res); });
    svr.Get("/login", [](const auto&, auto& res) { html(res, 200, "Anmelden", loginForm("")); });
    svr.Post("/login", [this](const auto& req, auto& res) { login(req, res); });
    svr.Get("/account", [this](const auto& req, auto& res) { account(req, res); });
    svr.Get("/", [](const auto&, auto& res) { index(res); });
  }

 private:
  std::string downloadURL(const std::string& id, const File& f) const {
    std::string path = "/dl/" + id + "/";
    for (const char c : f.name) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') {
        path += c;
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
        path += buf;
      }
    }
    return path;
  }

  void api(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    const auto it = kFiles.find(id);
    if (it == kFiles.end() || it->second.kind == File::kGone) {
      res.status = 404;
      res.set_content(R"({"error":"not found"})", "application/json");
      return;
    }
    const File& f = it->second;
    if (f.kind == File::kBroken) {
      res.status = 500;
      res.set_content("Interner Fehler\n", "text/plain");
      return;
    }
    if (f.kind == File::kNeedsKey && req.get_header_value("Authorization") != "Bearer " + opts_.apikey) {
      res.status = 401;
      res.set_content(R"({"error":"api key"})", "application/json");
      return;
    }
    const std::string body = "{\"name\":" + jsonString(f.name) + ",\"size\":" + std::to_string(f.size) +
                             ",\"link\":" + jsonString(base_ + downloadURL(id, f)) +
                             ",\"captcha\":" + (f.kind == File::kCaptcha ? "true" : "false") + "}";
    res.set_content(body, f.kind == File::kBinaryAPI ? "application/octet-stream" : "application/json; charset=utf-8");
  }

  // A file's name and size, as every page about it shows them.
  static std::string fileHead(const File& f) {
    return "<h1 class=\"name\">" + htmlEscape(f.name) + "</h1>\n<p>Größe: <span class=\"size\" data-size=\"" +
           std::to_string(f.size) + "\">" + std::to_string(f.size) + " Bytes</span></p>\n";
  }
  std::string linkPara(const std::string& id, const File& f) const {
    return "<p><a class=\"download\" href=\"" + htmlEscape(downloadURL(id, f)) + "\" data-size=\"" +
           std::to_string(f.size) + "\">" + htmlEscape(f.name) + " herunterladen</a></p>\n";
  }

  // The file of a page request, or an error page (and null).
  static const File* pageFile(const httplib::Request& req, httplib::Response& res) {
    const auto it = kFiles.find(req.matches[1]);
    if (it == kFiles.end() || it->second.kind == File::kGone) {
      html(res, 404, "Nicht gefunden", "<p class=\"error\">Datei nicht gefunden</p>\n");
      return nullptr;
    }
    if (it->second.kind == File::kBroken) {
      html(res, 500, "Fehler", "<p class=\"error\">Interner Fehler</p>\n");
      return nullptr;
    }
    return &it->second;
  }

  void filePage(const httplib::Request& req, httplib::Response& res) {
    const File* f = pageFile(req, res);
    if (f == nullptr) return;
    const std::string id = req.matches[1];
    std::string body = fileHead(*f);
    if (loggedIn(req)) {
      body += linkPara(id, *f);
    } else if (f->kind == File::kCaptcha) {
      body += "<div class=\"g-recaptcha\" data-sitekey=\"demo\"></div>\n";
    } else {
      body += "<form id=\"free\" method=\"post\" action=\"/f/" + id + "/free\">\n" +
              "<input type=\"hidden\" name=\"token\" value=\"" + randomToken() + "\">\n" +
              "<input type=\"submit\" name=\"free\" value=\"Kostenlos herunterladen\">\n</form>\n";
    }
    html(res, 200, f->name, body);
  }

  // The free path: a ticket that becomes valid after the waiting time.
  void freeDownload(const httplib::Request& req, httplib::Response& res) {
    const File* f = pageFile(req, res);
    if (f == nullptr) return;
    if (req.get_param_value("token").empty()) {
      html(res, 400, "Fehler", "<p class=\"error\">Formular unvollständig</p>\n");
      return;
    }
    const std::string ticket = randomToken();
    {
      std::lock_guard<std::mutex> lock(mu_);
      tickets_[ticket] = std::chrono::steady_clock::now();
    }
    const std::string id = req.matches[1];
    html(res, 200, f->name,
         fileHead(*f) + "<p>Bitte warten Sie <span id=\"wait\" data-wait=\"" + std::to_string(opts_.wait) + "\">" +
             std::to_string(opts_.wait) + "</span> Sekunden.</p>\n<p><a id=\"go\" href=\"/f/" + id +
             "/go?ticket=" + ticket + "\">Weiter</a></p>\n");
  }

  void afterWait(const httplib::Request& req, httplib::Response& res) {
    const File* f = pageFile(req, res);
    if (f == nullptr) return;
    std::chrono::steady_clock::time_point issued;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto it = tickets_.find(req.get_param_value("ticket"));
      if (it == tickets_.end()) {
        html(res, 403, "Fehler", "<p class=\"error\">Ungültiges Ticket</p>\n");
        return;
      }
      issued = it->second;
    }
    if (std::chrono::steady_clock::now() - issued < std::chrono::seconds(opts_.wait)) {
      html(res, 429, "Zu früh", "<p class=\"error\">Bitte noch warten</p>\n");
      return;
    }
    html(res, 200, f->name, fileHead(*f) + linkPara(req.matches[1], *f));
  }

  static void download(const httplib::Request& req, httplib::Response& res) {
    const auto it = kFiles.find(req.matches[1]);
    if (it == kFiles.end() || it->second.kind == File::kGone || it->second.kind == File::kBroken) {
      res.status = 404;
      return;
    }
    const auto size = static_cast<size_t>(it->second.size);
    res.set_content_provider(size, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::string chunk(std::min<size_t>(length, 65536), '\0');
                               for (size_t i = 0; i < chunk.size(); ++i) {
                                 chunk[i] = static_cast<char>((offset + i) * 31 + 7);
                               }
                               return sink.write(chunk.data(), chunk.size());
                             });
  }

  static std::string loginForm(const std::string& note) {
    return note + "<form id=\"login\" method=\"post\" action=\"/login\">\n" +
           "<input name=\"user\"> <input type=\"password\" name=\"pass\">\n" +
           "<input type=\"submit\" value=\"Anmelden\">\n</form>\n";
  }

  void login(const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("user") != opts_.user || req.get_param_value("pass") != opts_.pass) {
      html(res, 200, "Anmelden", loginForm("<p class=\"error\">Falsches Passwort</p>\n"));
      return;
    }
    const std::string session = randomToken();
    {
      std::lock_guard<std::mutex> lock(mu_);
      sessions_[session] = opts_.user;
    }
    res.set_header("Set-Cookie", "session=" + session + "; Path=/; HttpOnly");
    res.set_redirect("/account", 302);
  }

  bool loggedIn(const httplib::Request& req) {
    const std::string cookies = req.get_header_value("Cookie");
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t at = cookies.find("session="); at != std::string::npos; at = cookies.find("session=", at + 1)) {
      if (at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';') continue;
      const size_t start = at + 8;
      const size_t end = cookies.find(';', start);
      if (sessions_.count(cookies.substr(start, end == std::string::npos ? end : end - start)) > 0) return true;
    }
    return false;
  }

  void account(const httplib::Request& req, httplib::Response& res) {
    if (!loggedIn(req)) {
      res.set_redirect("/login", 302);
      return;
    }
    html(res, 200, "Konto", "<p class=\"account\">Angemeldet als " + htmlEscape(opts_.user) + "</p>\n");
  }

  static void index(httplib::Response& res) {
    std::string body = "<h1>Beispiel-Hoster</h1>\n<ul>\n";
    for (const auto& [id, f] : kFiles) {
      body += "<li><a href=\"/f/" + id + "\">" + htmlEscape(f.name) + "</a></li>\n";
    }
    html(res, 200, "Beispiel-Hoster", body + "</ul>\n<p><a href=\"/login\">Anmelden</a></p>\n");
  }

  const Options opts_;
  const std::string base_;
  std::mutex mu_;  // guards tickets_ and sessions_
  std::map<std::string, std::chrono::steady_clock::time_point> tickets_;
  std::map<std::string, std::string> sessions_;  // session cookie to user
};

int usage() {
  std::cerr << "Aufruf: kx-example-hoster [-port N] [-wait SEKUNDEN] [-apikey SCHLÜSSEL] [-user NAME] [-pass WORT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines end in "\n" alone, as on every system.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  Options opts;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    try {
      if (flag == "-port") {
        opts.port = std::stoi(value);
      } else if (flag == "-wait") {
        opts.wait = std::stoi(value);
      } else if (flag == "-apikey") {
        opts.apikey = value;
      } else if (flag == "-user") {
        opts.user = value;
      } else if (flag == "-pass") {
        opts.pass = value;
      } else {
        return usage();
      }
    } catch (const std::exception&) {
      return usage();
    }
  }

#ifndef _WIN32
  // SIGINT and SIGTERM are taken by a thread of their own, which stops the
  // server; every other thread has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
#endif

  httplib::Server svr;
  // Headers and body go out in separate writes; without this each answer
  // waits for the client's delayed acknowledgement (about 40 ms).
  svr.set_tcp_nodelay(true);
  const int port =
      opts.port == 0 ? svr.bind_to_any_port("127.0.0.1") : (svr.bind_to_port("127.0.0.1", opts.port) ? opts.port : -1);
  if (port <= 0) {
    std::cerr << "kx-example-hoster: Port nicht verfügbar\n";
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  Hoster hoster(opts, base);
  hoster.Routes(svr);

#ifdef _WIN32
  // Console events arrive on a thread the system starts for them; stopping
  // the server lets listen return and main end with status 0.
  static httplib::Server* const server = &svr;
  SetConsoleCtrlHandler(
      [](DWORD) -> BOOL {
        server->stop();
        return TRUE;
      },
      TRUE);
  std::cout << base << std::endl;
  return svr.listen_after_bind() ? 0 : 1;
#else
  std::atomic<bool> signalled{false};
  std::thread stopper([&svr, &signalled, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    signalled = true;
    svr.stop();
  });
  std::cout << base << std::endl;
  const bool ok = svr.listen_after_bind();
  // A server that ended on its own leaves the stopper waiting: wake it.
  // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): the stopper waits for it in sigwait
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok ? 0 : 1;
#endif
}
