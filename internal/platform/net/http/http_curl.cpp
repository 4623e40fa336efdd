// The transport over libcurl. One multi handle per transport, driven by one
// event thread, holds the connection pool: libcurl handles are not to be
// used from several threads at once, and a pool shared between concurrent
// easy handles needs a single owner. Callers hand a transfer description to
// that thread and wait for its end; a context that ends removes the transfer
// from the multi handle at once.
//
// How libcurl comes into the program differs by platform: see
// http_curl_api.h.

#include <curl/curl.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "internal/platform/net/http/http.h"
#include "internal/platform/net/http/http_curl_api.h"
#include "internal/platform/net/http/http_internal.h"
#include "internal/platform/net/http/http_proxy.h"
#include "internal/platform/text/quote.h"

namespace platform::http {

namespace {

using detail::CurlAPI;
using detail::LoadCurl;

const detail::ProxyConfig& Proxies() {
  // Read once, as other clients on the platform do: later changes of the
  // environment do not count.
  static const detail::ProxyConfig cfg(detail::ProxyEnvFromProcess());
  return cfg;
}

using detail::EqualFold;

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool IsASCII(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The pool's idle connections as the event thread last saw them, by
// ConnKey, with their sockets.
using PooledConnections = std::map<std::string, curl_socket_t>;

std::string ConnKey(std::string_view localIP, long localPort, std::string_view peerIP, long peerPort) {
  return fmt::format("{} {} {} {}", localIP, localPort, peerIP, peerPort);
}

// One hop in flight. The caller fills the request part and then touches
// nothing until `done`; until then only the event thread uses the rest.
struct Transfer {
  // Request.
  std::string url;
  std::string method;
  const std::string* body = nullptr;  // the caller's, which waits until done
  std::vector<std::string> headerLines;
  std::string proxy;
  bool sendBody = false;
  bool askedGzip = false;
  size_t maxBody = 0;

  // Event thread.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* proxyHeaders = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  bool active = false;
  bool gotHeaders = false;  // a final status and its header block have arrived
  bool decoding = false;
  bool memberDone = false;  // the gzip member before has ended
  z_stream zs{};
  Response resp;
  std::vector<std::string> contentLengths;  // of the header block being read
  bool transferEncoding = false;            // of the header block being read
  std::string refused;                      // why a callback ended the transfer, if one did
  const CurlAPI* api = nullptr;             // for OnPrereq
  const PooledConnections* pooled = nullptr;
  bool staleConnection = false;  // OnPrereq turned down a connection with bytes nobody asked for
  int restarts = 0;

  // Outcome, published under mu.
  std::mutex mu;  // guards done
  std::condition_variable cv;
  bool done = false;
  bool canceled = false;
  std::string error;  // set when no response arrived for another reason

  ~Transfer() {
    if (decoding) inflateEnd(&zs);
  }
};

// Go's transport words for a connection it gives up on while reading a
// response head.
constexpr std::string_view kBroken = "net/http: HTTP/1.x transport connection broken: ";

// Refuses, as Go's transport does, a head whose length could let a second
// response hide in the body: Content-Length headers that disagree, or one
// that is no plain decimal number. Transfer-Encoding overrides them all.
// Returns the error, "" when the head is fine.
std::string CheckLength(Transfer& t) {
  Headers& h = t.resp.headers;
  if (t.transferEncoding) {
    // Decoded by now, as in Go's view of a response.
    h.Del("Content-Length");
    h.Del("Transfer-Encoding");
    return {};
  }
  const auto& cls = t.contentLengths;
  if (cls.empty()) return {};
  if (std::ranges::any_of(cls, [&](const std::string& v) { return v != cls.front(); })) {
    std::string list;
    for (const auto& v : cls) list += (list.empty() ? "" : " ") + Quote(v);
    return fmt::format("{}http: message cannot contain multiple Content-Length headers; got [{}]", kBroken, list);
  }
  if (cls.size() > 1) h.Set("Content-Length", cls.front());
  const int st = t.resp.status;
  if ((st == 204 || st == 304) && t.method != "HEAD") return {};
  const std::string& v = cls.front();
  if (v.empty()) return {};
  const bool digits = std::ranges::all_of(v, [](char c) { return c >= '0' && c <= '9'; });
  // At most 2^63-1, as a signed 64-bit length holds.
  const std::string_view max = "9223372036854775807";
  const std::string_view num = std::string_view(v).substr(std::min(v.find_first_not_of('0'), v.size()));
  if (!digits || num.size() > max.size() || (num.size() == max.size() && num > max))
    return fmt::format("{}bad Content-Length {}", kBroken, Quote(v));
  return {};
}

size_t OnHeader(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  const size_t len = size * n;
  if (t->gotHeaders) return len;  // trailers
  std::string_view line = TrimOWS(std::string_view(data, len));
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx block before is forgotten.
    t->resp.headers.list.clear();
    t->resp.status = 0;
    t->contentLengths.clear();
    t->transferEncoding = false;
    if (auto sp = line.find(' '); sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      int st = 0;
      for (char c : code) st = c >= '0' && c <= '9' ? st * 10 + (c - '0') : -1000;
      t->resp.status = st > 0 ? st : 0;
    }
    return len;
  }
  if (line.empty()) {
    if (t->resp.status >= 200) {
      if (t->refused = CheckLength(*t); !t->refused.empty()) return 0;
      t->gotHeaders = true;
      auto& h = t->resp.headers;
      if (t->askedGzip && EqualFold(h.Get("Content-Encoding"), "gzip")) {
        h.Del("Content-Encoding");
        h.Del("Content-Length");
        t->decoding = inflateInit2(&t->zs, 16 + MAX_WBITS) == Z_OK;
        if (!t->decoding) return 0;
      } else if (const int st = t->resp.status;
                 !t->contentLengths.empty() && !t->transferEncoding && t->method != "HEAD" && st != 204 && st != 304) {
        // The body in one piece: no copies as it grows, and none of the
        // pieces it went through left in the heap. Within the cap, so a
        // length that no body follows costs no more than the cap allows.
        size_t n = 0;
        for (const char c : t->contentLengths.front()) {
          if (n > t->maxBody / 10) {
            n = t->maxBody;
            break;
          }
          n = n * 10 + static_cast<size_t>(c - '0');  // CheckLength let digits alone through
        }
        t->resp.body.reserve(std::min(n, t->maxBody));
      }
    }
    return len;
  }
  if (data[0] == ' ' || data[0] == '\t') {
    // A folded continuation of the header before.
    if (!t->resp.headers.list.empty()) {
      auto& v = t->resp.headers.list.back().value;
      v += v.empty() ? "" : " ";
      v += line;
    }
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string name = CanonicalHeaderKey(line.substr(0, colon));
  std::string value(TrimOWS(line.substr(colon + 1)));
  if (name == "Content-Length") t->contentLengths.push_back(value);
  if (name == "Transfer-Encoding") t->transferEncoding = true;
  t->resp.headers.Add(std::move(name), std::move(value));
  return len;
}

// Returns n to go on, anything else to stop reading (the cap, or a broken
// gzip stream): both end the body without an error.
size_t OnBody(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  const size_t len = size * n;
  std::string& body = t->resp.body;
  if (!t->decoding) {
    const size_t take = std::min(len, t->maxBody - body.size());
    body.append(data, take);
    return take == len ? len : 0;
  }
  z_stream& zs = t->zs;
  zs.next_in = reinterpret_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(len);
  while (zs.avail_in > 0) {
    if (t->memberDone) {
      // Concatenated members make one body.
      if (inflateReset(&zs) != Z_OK) return 0;
      t->memberDone = false;
    }
    const size_t room = t->maxBody - body.size();
    const size_t old = body.size();
    unsigned char probe;
    if (room > 0) {
      const size_t chunk = std::min<size_t>(room, 64 << 10);
      body.resize(old + chunk);
      zs.next_out = reinterpret_cast<Bytef*>(body.data() + old);
      zs.avail_out = static_cast<uInt>(chunk);
    } else {
      // Full: only input that yields no more output (the trailer) may follow.
      zs.next_out = &probe;
      zs.avail_out = 1;
    }
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (room > 0) {
      body.resize(body.size() - zs.avail_out);
    } else if (zs.avail_out == 0) {
      return 0;
    }
    if (rc == Z_STREAM_END) {
      t->memberDone = true;
    } else if (rc != Z_OK) {
      return 0;
    } else if (room > 0 && body.size() == old && zs.avail_in > 0 && zs.avail_out > 0) {
      return 0;  // no progress
    }
  }
  return len;
}

// libcurl has picked a connection and is about to send. Bytes already
// waiting on a reused one were sent before any request asked for them, and
// libcurl would read them as this request's response; Go's transport closes
// such a connection. The transfer is turned down before anything is sent
// (which makes libcurl close that connection) and started again.
int OnPrereq(void* ud, char* peerIP, char* localIP, int peerPort, int localPort) {
  auto* t = static_cast<Transfer*>(ud);
  if (t->api->GetLong(t->easy, CURLINFO_NUM_CONNECTS) != 0) return CURL_PREREQFUNC_OK;  // a new connection
  const auto it = t->pooled->find(ConnKey(localIP, localPort, peerIP, peerPort));
  if (it == t->pooled->end() || !detail::HasInput(it->second)) return CURL_PREREQFUNC_OK;
  t->staleConnection = true;
  return CURL_PREREQFUNC_ABORT;
}

// Idle connections the pool keeps at most.
constexpr int kPoolSize = 100;
// Each restart closes one stale connection of the pool.
constexpr int kMaxRestarts = kPoolSize;

// The number that follows `key` in a libcurl message, 0 when there is none.
size_t NumberAfter(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string_view::npos) return 0;
  size_t n = 0;
  for (char c : text.substr(at + key.size())) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// libcurl bounds a response head (one line, and the whole block) well below
// Go's 10 MiB and reports a line beyond its bound as if memory had run out.
// Says what happened instead, naming the bound; "" for other failures.
std::string HeadTooLarge(CURLcode rc, std::string_view errbuf, bool requestSent) {
  if (errbuf.starts_with("Too large response headers")) {
    if (const size_t max = NumberAfter(errbuf, "> "); max > 0)
      return fmt::format("{}net/http: server response headers exceeded {} bytes; aborted", kBroken, max);
  }
  if (rc == CURLE_OUT_OF_MEMORY && requestSent) {
    size_t max = NumberAfter(errbuf, "(max is ");
    if (max == 0) max = CURL_MAX_HTTP_HEADER;
    return fmt::format("server response header line exceeded {} bytes; aborted", max);
  }
  return {};
}

class EventLoop {
 public:
  explicit EventLoop(const CurlAPI& api) : api_(api) {
    multi_ = api_.multi_init();
    api_.multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kPoolSize));
    share_ = api_.share_init();
    api_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    thread_ = std::thread([this] { run(); });
  }

  ~EventLoop() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    api_.multi_wakeup(multi_);
    thread_.join();
    api_.multi_cleanup(multi_);
    api_.share_cleanup(share_);
  }

  void Submit(std::shared_ptr<Transfer> t) { post({std::move(t), false}); }
  void Cancel(std::shared_ptr<Transfer> t) { post({std::move(t), true}); }

 private:
  struct Op {
    std::shared_ptr<Transfer> t;
    bool cancel;
  };

  void post(Op op) {
    {
      std::lock_guard lk(mu_);
      ops_.push_back(std::move(op));
    }
    api_.multi_wakeup(multi_);
  }

  void run() {
    std::vector<Op> ops;
    for (;;) {
      bool stop;
      {
        std::lock_guard lk(mu_);
        ops.swap(ops_);
        stop = stop_;
      }
      for (auto& op : ops) {
        if (!op.cancel) {
          start(std::move(op.t));
        } else if (op.t->active) {
          op.t->canceled = true;
          finish(op.t.get(), CURLE_OK);
        }
      }
      ops.clear();
      if (stop) break;
      int running = 0;
      api_.multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = api_.multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        auto it = std::ranges::find_if(active_, [&](const auto& t) { return t->easy == m->easy_handle; });
        if (it != active_.end()) finish(it->get(), m->data.result);
      }
      // Woken by new work, cancellations, sockets and libcurl's own timers.
      api_.multi_poll(multi_, nullptr, 0, detail::PollTimeoutMs(!active_.empty()), nullptr);
    }
    while (!active_.empty()) {
      active_.front()->canceled = true;
      finish(active_.front().get(), CURLE_OK);
    }
  }

  void start(std::shared_ptr<Transfer> t) {
    CURL* e = api_.easy_init();
    if (e == nullptr) {
      publish(t.get(), "libcurl: out of memory");
      return;
    }
    t->easy = e;
    const auto& a = api_;
    a.Set(e, CURLOPT_URL, t->url.c_str());
    a.Set(e, CURLOPT_PROTOCOLS_STR, "http,https");
    a.Set(e, CURLOPT_NOSIGNAL, 1L);
    a.Set(e, CURLOPT_PATH_AS_IS, 1L);
    a.Set(e, CURLOPT_PROXY, t->proxy.c_str());
    a.Set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    a.Set(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    a.Set(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    detail::SetTrust(a, e);
    a.Set(e, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
    a.Set(e, CURLOPT_TCP_KEEPALIVE, 1L);
    a.Set(e, CURLOPT_TCP_KEEPIDLE, 30L);
    a.Set(e, CURLOPT_TCP_KEEPINTVL, 30L);
    a.Set(e, CURLOPT_MAXAGE_CONN, 90L);
    a.Set(e, CURLOPT_SHARE, static_cast<void*>(share_));
    a.Set(e, CURLOPT_OPENSOCKETFUNCTION, &detail::OpenSocket);
    a.Set(e, CURLOPT_CLOSESOCKETFUNCTION, &EventLoop::OnCloseSocket);
    a.Set(e, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
    t->api = &api_;
    t->pooled = &pooled_;
    a.Set(e, CURLOPT_PREREQFUNCTION, &OnPrereq);
    a.Set(e, CURLOPT_PREREQDATA, static_cast<void*>(t.get()));
    a.Set(e, CURLOPT_ERRORBUFFER, static_cast<void*>(t->errbuf));
    a.Set(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    a.Set(e, CURLOPT_HEADERDATA, static_cast<void*>(t.get()));
    a.Set(e, CURLOPT_WRITEFUNCTION, &OnBody);
    a.Set(e, CURLOPT_WRITEDATA, static_cast<void*>(t.get()));
    if (t->method == "HEAD") {
      a.Set(e, CURLOPT_NOBODY, 1L);
    } else if (t->sendBody) {
      const std::string& b = t->body ? *t->body : empty_;
      a.SetOff(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      a.Set(e, CURLOPT_POSTFIELDS, b.c_str());
      if (t->method != "POST") a.Set(e, CURLOPT_CUSTOMREQUEST, t->method.c_str());
    } else if (t->method != "GET") {
      a.Set(e, CURLOPT_CUSTOMREQUEST, t->method.c_str());
    }
    for (const auto& line : t->headerLines) t->headers = a.slist_append(t->headers, line.c_str());
    a.Set(e, CURLOPT_HTTPHEADER, static_cast<void*>(t->headers));
    t->proxyHeaders = a.slist_append(nullptr, "Proxy-Connection:");
    a.Set(e, CURLOPT_PROXYHEADER, static_cast<void*>(t->proxyHeaders));
    if (a.multi_add_handle(multi_, e) != CURLM_OK) {
      cleanup(t.get());
      publish(t.get(), "libcurl: the transfer could not be started");
      return;
    }
    t->active = true;
    active_.push_back(std::move(t));
  }

  void cleanup(Transfer* t) {
    if (t->active) api_.multi_remove_handle(multi_, t->easy);
    if (t->easy) api_.easy_cleanup(t->easy);
    api_.slist_free_all(t->headers);
    api_.slist_free_all(t->proxyHeaders);
    t->easy = nullptr;
    t->headers = t->proxyHeaders = nullptr;
  }

  // Called by libcurl for every socket it closes, whichever transfer
  // opened it.
  static int OnCloseSocket(void* ud, curl_socket_t s) {
    std::erase_if(static_cast<EventLoop*>(ud)->pooled_, [s](const auto& kv) { return kv.second == s; });
    detail::CloseSocket(s);
    return 0;
  }

  // Notes the connection of a finished transfer if the pool kept it.
  void remember(CURL* e) {
    const curl_socket_t s = api_.GetSocket(e, CURLINFO_ACTIVESOCKET);
    if (s == CURL_SOCKET_BAD) return;
    pooled_[ConnKey(api_.GetText(e, CURLINFO_LOCAL_IP), api_.GetLong(e, CURLINFO_LOCAL_PORT),
                    api_.GetText(e, CURLINFO_PRIMARY_IP), api_.GetLong(e, CURLINFO_PRIMARY_PORT))] = s;
  }

  void finish(Transfer* t, CURLcode rc) {
    const bool sent = t->easy != nullptr && api_.GetLong(t->easy, CURLINFO_REQUEST_SIZE) > 0;
    if (t->easy != nullptr && !t->canceled) remember(t->easy);
    cleanup(t);
    t->active = false;
    if (t->staleConnection && rc == CURLE_ABORTED_BY_CALLBACK && !t->canceled && t->restarts < kMaxRestarts) {
      restart(t);
      return;
    }
    std::string err;
    if (!t->gotHeaders && !t->canceled) {
      err = t->errbuf[0] != '\0' ? std::string(t->errbuf) : std::string(api_.easy_strerror(rc));
      if (rc == CURLE_OK) err = "server closed the connection before a response";
      if (!t->refused.empty()) err = t->refused;
      if (auto big = HeadTooLarge(rc, t->errbuf, sent); !big.empty()) err = std::move(big);
    }
    // Keep the shared_ptr alive until the caller is told.
    auto it = std::ranges::find_if(active_, [&](const auto& p) { return p.get() == t; });
    std::shared_ptr<Transfer> keep;
    if (it != active_.end()) {
      keep = std::move(*it);
      active_.erase(it);
    }
    publish(t, std::move(err));
  }

  // Starts a transfer that nothing has been sent for again, on another
  // connection.
  void restart(Transfer* t) {
    auto it = std::ranges::find_if(active_, [&](const auto& p) { return p.get() == t; });
    if (it == active_.end()) return;
    std::shared_ptr<Transfer> keep = std::move(*it);
    active_.erase(it);
    keep->staleConnection = false;
    ++keep->restarts;
    keep->errbuf[0] = '\0';
    start(std::move(keep));
  }

  // The caller is woken once the lock is free, so that it does not wake
  // only to wait for the lock; it cannot destroy t meanwhile, which the
  // event thread holds too.
  static void publish(Transfer* t, std::string err) {
    {
      std::lock_guard lk(t->mu);
      t->error = std::move(err);
      t->done = true;
    }
    t->cv.notify_all();
  }

  const CurlAPI& api_;
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;  // TLS sessions, used by the event thread only
  const std::string empty_;
  std::mutex mu_;  // guards ops_ and stop_
  std::vector<Op> ops_;
  bool stop_ = false;
  std::vector<std::shared_ptr<Transfer>> active_;  // event thread only
  PooledConnections pooled_;                       // event thread only (and the destructor)
  std::thread thread_;
};

// The request target as libcurl takes it: no user info (the client turns it
// into a header), no fragment, blanks of the query escaped since the request
// line cannot carry them.
std::string WireURL(const URL& u) {
  std::string host = u.host;
  if (auto pct = host.find('%'); pct != std::string::npos && host.front() == '[') host.replace(pct, 1, "%25");
  std::string out = u.scheme + "://" + host;
  std::string path = u.EscapedPath();
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  out += path;
  if (u.forceQuery || !u.rawQuery.empty()) {
    out += '?';
    for (char c : u.rawQuery) {
      if (c == ' ') out += "%20";
      else out += c;
    }
  }
  return out;
}

class CurlTransport final : public Transport {
 public:
  Result<Response> RoundTrip(const Context& ctx, const Request& req, size_t maxBody) override {
    if (auto e = ctx.Err(); !e) return Fail(e.error());
    auto parsed = ParseURL(req.url);
    if (!parsed) return Fail(parsed.error());
    const URL& u = *parsed;
    if (auto ok = detail::CheckHop(req, u); !ok) return Fail(ok.error());
    auto proxy = Proxies().ProxyFor(u);
    if (!proxy) return Fail(proxy.error());
    auto loop = Loop();
    if (!loop) return Fail(loop.error());

    auto t = std::make_shared<Transfer>();
    t->url = WireURL(u);
    t->method = req.method;
    t->body = req.body ? &*req.body : nullptr;
    t->proxy = std::move(*proxy);
    t->maxBody = maxBody;
    const bool hasLength = req.body && !req.body->empty();
    t->sendBody = hasLength || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    t->askedGzip =
        req.headers.Get("Accept-Encoding").empty() && req.headers.Get("Range").empty() && req.method != "HEAD";
    auto& lines = t->headerLines;
    if (std::string host = u.host; IsASCII(host)) {
      if (auto pct = host.find('%'); pct != std::string::npos && host.front() == '[') host = host.substr(0, pct) + "]";
      lines.push_back("Host: " + host);
    }
    if (std::string ua = req.headers.Get("User-Agent"); !ua.empty()) lines.push_back("User-Agent: " + ua);
    for (const auto& h : req.headers.list) {
      if (EqualFold(h.name, "Host") || EqualFold(h.name, "User-Agent") || EqualFold(h.name, "Content-Length") ||
          EqualFold(h.name, "Transfer-Encoding") || EqualFold(h.name, "Trailer"))
        continue;
      const std::string_view v = TrimOWS(h.value);
      // "Name;" is libcurl's way to send a header with an empty value.
      lines.push_back(CanonicalHeaderKey(h.name) + (v.empty() ? ";" : ": ") + std::string(v));
    }
    // Headers libcurl would add on its own unless told otherwise.
    if (t->sendBody && !req.headers.Has("Content-Type")) lines.emplace_back("Content-Type:");
    if (!req.headers.Has("Accept")) lines.emplace_back("Accept:");
    if (!req.headers.Has("Expect")) lines.emplace_back("Expect:");
    if (t->askedGzip) lines.emplace_back("Accept-Encoding: gzip");

    (*loop)->Submit(t);
    {
      std::stop_callback onEnd(ctx.StopToken(), [&] { (*loop)->Cancel(t); });
      std::unique_lock lk(t->mu);
      t->cv.wait(lk, [&] { return t->done; });
    }
    if (t->gotHeaders) {
      t->resp.url = req.url;
      return std::move(t->resp);
    }
    if (t->canceled) {
      if (auto e = ctx.Err(); !e) return Fail(e.error());
      return Fail(ErrCanceled);
    }
    return Fail(std::move(t->error));
  }

 private:
  Result<EventLoop*> Loop() {
    std::call_once(once_, [this] {
      auto api = LoadCurl();
      if (!api) {
        loadErr_ = api.error();
        return;
      }
      loop_ = std::make_unique<EventLoop>(**api);
    });
    if (!loop_) return Fail(*loadErr_);
    return loop_.get();
  }

  std::once_flag once_;
  std::unique_ptr<EventLoop> loop_;  // set once under once_
  std::optional<Error> loadErr_;
};

}  // namespace

std::shared_ptr<Transport> NewTransport() { return std::make_shared<CurlTransport>(); }

std::shared_ptr<Transport> DefaultTransport() {
  // Never destroyed: requests may still run while statics are torn down.
  static auto* t = new std::shared_ptr<Transport>(NewTransport());
  return *t;
}

}  // namespace platform::http
