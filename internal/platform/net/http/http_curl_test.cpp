// The libcurl transport against servers on 127.0.0.1: what goes on the wire,
// what comes back, and how transfers end (caps, stalls, breaks, cancels).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "internal/platform/net/cookiejar.h"
#include "internal/platform/net/http/http.h"
#include "internal/platform/net/http/http_curl_api.h"
#include "internal/platform/net/http/http_server_testing.h"

namespace platform::http {
namespace {

using ::testing::ElementsAreArray;
using ::testing::StartsWith;

std::string Gzip(std::string_view data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The few socket calls the raw servers make, on both kinds of system.
#ifdef _WIN32
using Socket = SOCKET;
using socklen_t = int;
constexpr int kNoSigPipe = 0;
[[maybe_unused]] const bool kWinsock = [] {
  WSADATA d;
  return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
}();
void CloseSocket(Socket s) { ::closesocket(s); }
// Ends an accept() blocked on `s` in another thread: shutdown() does not
// reach it on Windows, closing does.
void StopListening(Socket s) { ::closesocket(s); }
void CloseListener(Socket) {}
// A script writing to a client that left without reading: Linux fails the
// send at the client's reset, Wine does not always, so a send that makes no
// progress for long gives up.
void LimitSend(Socket s) {
  const DWORD ms = 10'000;
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
#else
using Socket = int;
constexpr int kNoSigPipe = MSG_NOSIGNAL;
void CloseSocket(Socket s) { ::close(s); }
void StopListening(Socket s) { ::shutdown(s, SHUT_RDWR); }
void CloseListener(Socket s) { ::close(s); }
void LimitSend(Socket) {}
#endif
bool Valid(Socket s) { return s != static_cast<Socket>(-1); }

void SendAll(Socket fd, std::string_view s) {
  while (!s.empty()) {
    const auto n = ::send(fd, s.data(), static_cast<int>(s.size()), kNoSigPipe);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// A server that hands each connection, after reading one request (head and
// Content-Length body), to a script that writes whatever it likes. Scripts
// may hold their connection open until Release().
class RawServer {
 public:
  using Script = std::function<void(RawServer&, Socket fd, const std::string& request)>;

  explicit RawServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { acceptLoop(); });
  }

  ~RawServer() {
    Release();
    StopListening(fd_);
    accept_.join();
    CloseListener(fd_);
    for (auto& t : conns_) t.join();
  }

  std::string URL(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

  // Lets held connections end.
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void WaitRelease() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return released_; });
  }
  // A script tells the test that it has reached a point.
  void Signal() { reached_.set_value(); }
  void WaitSignal() { reached_.get_future().wait(); }

 private:
  void acceptLoop() {
    for (;;) {
      const Socket c = ::accept(fd_, nullptr, nullptr);
      if (!Valid(c)) return;
      LimitSend(c);
      conns_.emplace_back([this, c] {
        std::string req = readRequest(c);
        if (!req.empty()) {
          {
            std::lock_guard lk(mu_);
            requests_.push_back(req);
          }
          script_(*this, c, req);
        }
        CloseSocket(c);
      });
    }
  }

  static std::string readRequest(Socket c) {
    std::string buf;
    char tmp[65536];
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      const auto n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return {};
      buf.append(tmp, static_cast<size_t>(n));
    }
    size_t length = 0;
    std::string lower = buf.substr(0, end);
    std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (auto p = lower.find("\r\ncontent-length:"); p != std::string::npos) length = std::stoul(lower.substr(p + 17));
    while (buf.size() < end + 4 + length) {
      const auto n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<size_t>(n));
    }
    return buf;
  }

  Script script_;
  Socket fd_;
  int port_ = 0;
  std::thread accept_;
  std::vector<std::thread> conns_;  // accept thread only, then the destructor
  std::mutex mu_;                   // guards requests_ and released_
  std::condition_variable cv_;
  std::vector<std::string> requests_;
  bool released_ = false;
  std::promise<void> reached_;
};

RawServer::Script Reply(std::string response) {
  return [response](RawServer&, Socket fd, const std::string&) { SendAll(fd, response); };
}

std::string Ok(std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" +
         std::string(body);
}

// The request line and the header lines of a raw request, the headers sorted.
std::pair<std::string, std::vector<std::string>> Head(const std::string& raw) {
  std::vector<std::string> lines;
  size_t pos = 0;
  const size_t end = raw.find("\r\n\r\n");
  while (pos < end) {
    size_t nl = raw.find("\r\n", pos);
    lines.push_back(raw.substr(pos, nl - pos));
    pos = nl + 2;
  }
  std::string first = lines.empty() ? "" : lines.front();
  if (!lines.empty()) lines.erase(lines.begin());
  std::ranges::sort(lines);
  return {first, lines};
}

TEST(CurlTransport, SendsExactlyTheHeadersOfTheRequest) {
  struct Case {
    std::string name;
    Request req;
    std::string line;               // the request line
    std::vector<std::string> want;  // header lines, sorted; {host} stands for the server
    size_t bodySize = 0;
  } cases[] = {
      {"plain GET", {.url = "/"}, "GET / HTTP/1.1", {"Accept-Encoding: gzip", "Host: {host}"}},
      {"caller's headers",
       {.url = "/p?q=a b",
        .headers = {{{"User-Agent", "kx/1"}, {"Accept", "text/html"}, {"x-lower", "v"}, {"X-Empty", ""}}}},
       "GET /p?q=a%20b HTTP/1.1",
       {"Accept-Encoding: gzip", "Accept: text/html", "Host: {host}", "User-Agent: kx/1", "X-Empty:", "X-Lower: v"}},
      {"empty User-Agent is none",
       {.url = "/", .headers = {{{"User-Agent", ""}}}},
       "GET / HTTP/1.1",
       {"Accept-Encoding: gzip", "Host: {host}"}},
      {"form POST",
       {.method = "POST",
        .url = "/f",
        .headers =
            {{{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "99"}, {"Host", "evil"}}},
        .body = "a=1"},
       "POST /f HTTP/1.1",
       {"Accept-Encoding: gzip", "Content-Length: 3", "Content-Type: application/x-www-form-urlencoded",
        "Host: {host}"},
       3},
      {"POST without body",
       {.method = "POST", .url = "/"},
       "POST / HTTP/1.1",
       {"Accept-Encoding: gzip", "Content-Length: 0", "Host: {host}"}},
      {"large PUT, no Expect",
       {.method = "PUT", .url = "/", .body = std::string(2 << 20, 'x')},
       "PUT / HTTP/1.1",
       {"Accept-Encoding: gzip", "Content-Length: 2097152", "Host: {host}"},
       size_t{2} << 20},
      {"DELETE", {.method = "DELETE", .url = "/"}, "DELETE / HTTP/1.1", {"Accept-Encoding: gzip", "Host: {host}"}},
      {"HEAD", {.method = "HEAD", .url = "/"}, "HEAD / HTTP/1.1", {"Host: {host}"}},
      {"Range: no gzip",
       {.url = "/", .headers = {{{"Range", "bytes=0-1"}}}},
       "GET / HTTP/1.1",
       {"Host: {host}", "Range: bytes=0-1"}},
      {"own Accept-Encoding",
       {.url = "/", .headers = {{{"Accept-Encoding", "br"}}}},
       "GET / HTTP/1.1",
       {"Accept-Encoding: br", "Host: {host}"}},
  };
  for (auto& c : cases) {
    RawServer srv(Reply(Ok("")));
    auto transport = NewTransport();
    Request req = c.req;
    req.url = srv.URL().substr(0, srv.URL().size() - 1) + req.url;
    auto r = Do(Context(), req, {.transport = transport});
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    auto [line, headers] = Head(reqs[0]);
    EXPECT_EQ(line, c.line) << c.name;
    std::vector<std::string> want;
    for (auto w : c.want) {
      if (auto p = w.find("{host}"); p != std::string::npos) w.replace(p, 6, srv.HostPort());
      want.push_back(w);
    }
    EXPECT_THAT(headers, ElementsAreArray(want)) << c.name;
    EXPECT_EQ(reqs[0].size() - reqs[0].find("\r\n\r\n") - 4, c.bodySize) << c.name;
  }
}

TEST(CurlTransport, ReadsTheFinalResponseHead) {
  RawServer srv(Reply(
      "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
      "HTTP/1.1 201 Created\r\nx-thing: a\r\nX-Thing: b\r\nX-Folded: one\r\n  two\r\nContent-Length: 2\r\n\r\nok"));
  auto transport = NewTransport();
  auto r = Do(Context(), Request{.url = srv.URL()}, {.transport = transport});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "ok");
  EXPECT_FALSE(r->headers.Has("X-Interim"));
  EXPECT_EQ(r->headers.Get("X-Thing"), "a");
  EXPECT_EQ(r->headers.list[0], (Header{"X-Thing", "a"}));
  EXPECT_EQ(r->headers.list[1], (Header{"X-Thing", "b"}));
  EXPECT_EQ(r->headers.Get("X-Folded"), "one two");
  EXPECT_EQ(r->url, srv.URL());
}

// Lengths that could let a second response hide in a body are refused as
// Go's transport refuses them; agreeing duplicates and chunked bodies pass.
TEST(CurlTransport, ContentLengthAsGoReadsIt) {
  const std::string broken = "net/http: HTTP/1.x transport connection broken: ";
  struct Case {
    std::string method, head, body;
    std::string err;  // "" for a response
    std::string wantBody{}, wantLength{};
  } cases[] = {
      {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n", "abc",
       broken + R"(http: message cannot contain multiple Content-Length headers; got ["3" "5"])"},
      {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\nContent-Length: 5\r\n", "abcde",
       broken + R"(http: message cannot contain multiple Content-Length headers; got ["5" "3" "5"])"},
      {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length:  3\r\n", "abc", "", "abc", "3"},
      {"GET", "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n", "abc", broken + R"(bad Content-Length "+3")"},
      {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n", "abc",
       broken + R"(bad Content-Length "99999999999999999999")"},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n", "", broken + R"(bad Content-Length "+3")"},
      {"GET", "HTTP/1.1 204 No Content\r\nContent-Length: +3\r\n", "", "", "", "+3"},
      {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n", "3\r\nabc\r\n0\r\n\r\n", "",
       "abc", ""},
  };
  for (const auto& c : cases) {
    RawServer srv(Reply(c.head + "\r\n" + c.body));
    auto transport = NewTransport();
    auto r = Do(Context(), Request{.method = c.method, .url = srv.URL()}, {.transport = transport});
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.head;
      EXPECT_EQ(r.error().Text(),
                c.method.substr(0, 1) + (c.method == "GET" ? "et" : "ead") + " \"" + srv.URL() + "\": " + c.err);
      continue;
    }
    ASSERT_TRUE(r) << c.head << ": " << r.error().Text();
    EXPECT_EQ(r->body, c.wantBody) << c.head;
    EXPECT_EQ(r->headers.Get("Content-Length"), c.wantLength) << c.head;
    EXPECT_FALSE(r->headers.Has("Transfer-Encoding")) << c.head;
    EXPECT_LE(std::ranges::count_if(r->headers.list, [](const Header& h) { return h.name == "Content-Length"; }), 1)
        << c.head;
  }
}

// Response heads beyond libcurl's bounds fail with what happened, not with
// "Out of memory"; heads within them pass.
TEST(CurlTransport, OversizedResponseHeadsSayWhatHappened) {
  std::string manyLines, fewLines;
  for (int i = 0; i < 400; ++i) manyLines += "X-" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
  for (int i = 0; i < 150; ++i) fewLines += "X-" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
  struct Case {
    std::string name, head, err;
  } cases[] = {
      {"one line of 2 MiB", "X-Big: " + std::string(2 << 20, 'a') + "\r\n",
       "server response header line exceeded 102400 bytes; aborted"},
      {"400 KB in lines of 1 KB", manyLines,
       "net/http: HTTP/1.x transport connection broken: net/http: server response headers exceeded 307200 bytes; "
       "aborted"},
      {"a line of 100 KB and 150 KB more", "X-Big: " + std::string(100000, 'a') + "\r\n" + fewLines, ""},
  };
  for (const auto& c : cases) {
    RawServer srv(Reply("HTTP/1.1 200 OK\r\n" + c.head + "Content-Length: 2\r\n\r\nok"));
    auto transport = NewTransport();
    auto r = Do(Context(), Request{.url = srv.URL()}, {.transport = transport});
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
      EXPECT_EQ(r->body, "ok") << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), "Get \"" + srv.URL() + "\": " + c.err) << c.name;
  }
}

// A request head that libcurl could not build fails before anything is
// sent; one just within the bound goes out whole.
TEST(CurlTransport, OversizedRequestHeadIsRefusedUnsent) {
  RawServer srv(Reply(Ok("")));
  auto transport = NewTransport();
  Request flood{.url = srv.URL()};
  flood.headers.Set("Cookie", std::string(1 << 20, 'c'));
  auto r = Do(Context(), flood, {.transport = transport});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), StartsWith("Get \"" + srv.URL() + "\": request headers too large: 10"));
  EXPECT_THAT(r.error().Text(), ::testing::EndsWith(" bytes, at most 917504 are sent"));
  EXPECT_TRUE(srv.Requests().empty());

  // Near the bound, with a body small enough for libcurl to put into the
  // same buffer.
  Request big{.method = "POST", .url = srv.URL(), .body = std::string(60 << 10, 'x')};
  big.headers.Set("Cookie", std::string((896 << 10) - 200, 'c'));
  auto ok = Do(Context(), big, {.transport = transport});
  ASSERT_TRUE(ok) << ok.error().Text();
  ASSERT_EQ(srv.Requests().size(), 1u);
  const std::string got = srv.Requests()[0];
  EXPECT_NE(got.find("\r\nCookie: " + big.headers.Get("Cookie") + "\r\n"), std::string::npos);
  EXPECT_TRUE(got.ends_with("\r\n\r\n" + *big.body));
}

// Bytes a server sends on a kept-alive connection that no request asked
// for are never read as the next request's response: that connection is
// given up and the request goes out on a new one.
TEST(CurlTransport, UnsolicitedBytesAreNoResponse) {
  const std::string evil = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil";
  for (const bool sameWrite : {false, true}) {
    std::atomic<int> conns = 0;
    RawServer srv([&](RawServer& s, Socket fd, const std::string&) {
      if (++conns > 1) return SendAll(fd, Ok("second"));
      if (sameWrite) return SendAll(fd, Ok("first") + evil);
      SendAll(fd, Ok("first"));
      s.WaitRelease();
      SendAll(fd, evil);
      s.Signal();
      s.WaitRelease();
    });
    auto transport = NewTransport();
    auto first = Do(Context(), Request{.url = srv.URL()}, {.transport = transport});
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->body, "first");
    if (!sameWrite) {
      srv.Release();
      srv.WaitSignal();  // sent: over loopback they are at the client's end
    }
    auto second = Do(Context(), Request{.url = srv.URL()}, {.transport = transport});
    ASSERT_TRUE(second) << second.error().Text();
    EXPECT_EQ(second->body, "second") << (sameWrite ? "in the same write" : "later");
    EXPECT_EQ(conns, 2) << (sameWrite ? "in the same write" : "later");
  }
}

TEST(CurlTransport, BodyUntilCloseWithoutLength) {
  RawServer srv(Reply("HTTP/1.0 200 OK\r\n\r\nto the end"));
  auto transport = NewTransport();
  auto r = Do(Context(), Request{.url = srv.URL()}, {.transport = transport});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "to the end");
}

TEST(CurlTransport, Gzip) {
  const std::string text = "hello, compressed world";
  const std::string gz = Gzip(text);
  std::string corrupt = Gzip(std::string(100000, 'a') + "tail");
  corrupt.resize(corrupt.size() - 30);
  corrupt += std::string(40, '\xff');
  struct Case {
    std::string name;
    std::string encoding;  // Content-Encoding sent
    std::string payload;
    Headers reqHeaders;
    std::string want;
    bool headersKept;  // Content-Encoding and Content-Length still there
  } cases[] = {
      {"decoded", "gzip", gz, {}, text, false},
      {"any letter case", "GZip", gz, {}, text, false},
      {"two members", "gzip", gz + Gzip(" and more"), {}, text + " and more", false},
      {"caller asked itself", "gzip", gz, {{{"Accept-Encoding", "gzip"}}}, gz, true},
      {"x-gzip is not gzip", "x-gzip", gz, {}, gz, true},
      {"broken stream ends the body", "gzip", corrupt, {}, std::string(100000, 'a'), false},
  };
  for (const auto& c : cases) {
    RawServer srv(Reply(Ok(c.payload, "Content-Encoding: " + c.encoding + "\r\n")));
    auto transport = NewTransport();
    auto r = Do(Context(), Request{.url = srv.URL(), .headers = c.reqHeaders}, {.transport = transport});
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    if (c.name.starts_with("broken")) {
      EXPECT_THAT(c.want, StartsWith(r->body)) << c.name;
      EXPECT_GT(r->body.size(), 0u) << c.name;
    } else {
      EXPECT_EQ(r->body, c.want) << c.name;
    }
    EXPECT_EQ(r->headers.Has("Content-Encoding"), c.headersKept) << c.name;
    EXPECT_EQ(r->headers.Has("Content-Length"), c.headersKept) << c.name;
  }
}

// `n` zero bytes gzip-compressed, without holding them all.
std::string GzipZeros(size_t n) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(64 << 10, '\0');
  std::string out;
  char buf[64 << 10];
  for (size_t left = n;;) {
    const size_t take = std::min(left, zeros.size());
    left -= take;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(take);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&zs);
  return out;
}

TEST(CurlTransport, CapCountsDecodedBytes) {
  const std::string big(5 << 20, 'z');
  struct Case {
    std::string name;
    std::function<std::string()> response;
    size_t maxBody;
    size_t want;
  } cases[] = {
      {"plain 5 MiB", [&] { return Ok(big, "Content-Type: application/octet-stream\r\n"); }, kMaxBody, kMaxBody},
      {"gzip 5 MiB", [&] { return Ok(Gzip(big), "Content-Encoding: gzip\r\n"); }, kMaxBody, kMaxBody},
      // 256 MiB in some 256 KiB: decoding stops at the cap.
      {"gzip bomb", [] { return Ok(GzipZeros(size_t{256} << 20), "Content-Encoding: gzip\r\n"); }, kMaxBody, kMaxBody},
      {"own cap", [&] { return Ok(big); }, 10, 10},
      {"exactly the cap", [] { return Ok(std::string(1000, 'q')); }, 1000, 1000},
      {"exactly the cap, gzip", [] { return Ok(Gzip(std::string(1000, 'q')), "Content-Encoding: gzip\r\n"); }, 1000,
       1000},
  };
  for (const auto& c : cases) {
    RawServer srv(Reply(c.response()));
    auto transport = NewTransport();
    auto r = Do(Context(), Request{.url = srv.URL()}, {.transport = transport, .maxBody = c.maxBody});
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), c.want) << c.name;
    EXPECT_EQ(r->body.find_first_not_of(r->body.substr(0, 1)), std::string::npos) << c.name;
  }
}

TEST(CurlTransport, BodyBrokenOffIsNoError) {
  struct Case {
    std::string name, response, want;
  } cases[] = {
      {"closed before Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", "0123456789"},
      {"closed inside chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "hello"},
      {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n", "hello"},
  };
  for (const auto& c : cases) {
    RawServer srv(Reply(c.response));
    auto transport = NewTransport();
    auto r = Do(Context(), Request{.url = srv.URL()}, {.transport = transport});
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(r->body, c.want) << c.name;
  }
}

// Bodies larger than the socket buffers: the client waits for the socket to
// take more, a wait that Winsock's edge-triggered readiness once let stall.
TEST(CurlTransport, LargeBodiesGoOutWhole) {
  httptest::LoopbackServer srv;
  std::mutex mu;
  std::vector<size_t> got;  // guarded by mu
  srv.svr.Post("/up", [&](const httplib::Request& r, httplib::Response& w) {
    std::lock_guard lk(mu);
    got.push_back(r.body.size());
    w.set_content(std::to_string(r.body.size()), "text/plain");
  });
  srv.Start();
  auto transport = NewTransport();
  for (const size_t n : {size_t{1} << 20, size_t{6} << 20}) {
    Request req{.method = "POST", .url = srv.URL("/up"), .body = std::string(n, 'u')};
    req.headers.Add("Content-Type", "application/octet-stream");
    auto r = Do(Context(), req, {.transport = transport});
    ASSERT_TRUE(r) << n << ": " << r.error().Text();
    EXPECT_EQ(r->status, 200) << n;
    EXPECT_EQ(r->body, std::to_string(n));
  }
  std::lock_guard lk(mu);
  EXPECT_THAT(got, ElementsAreArray({size_t{1} << 20, size_t{6} << 20}));
}

// A socket a plugin process inherited would keep the connection open after
// the pool closed it.
TEST(CurlTransport, SocketsAreNotInherited) {
  curl_sockaddr a{};
  a.family = AF_INET;
  a.socktype = SOCK_STREAM;
  a.protocol = IPPROTO_TCP;
  const curl_socket_t s = detail::OpenSocket(nullptr, CURLSOCKTYPE_IPCXN, &a);
  ASSERT_NE(s, CURL_SOCKET_BAD);
#ifdef _WIN32
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
#else
  EXPECT_NE(::fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
#endif
  CloseSocket(s);
}

TEST(CurlTransport, NoResponseIsAnError) {
  {
    RawServer srv([](RawServer&, Socket, const std::string&) {});  // closes without a word
    auto transport = NewTransport();
    auto r = Do(Context(), Request{.url = srv.URL()}, {.transport = transport});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), StartsWith("Get \"" + srv.URL() + "\": "));
  }
  {
    // A port nobody listens on.
    const Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    CloseSocket(fd);
    auto transport = NewTransport();
    auto r = Do(Context(), Request{.method = "POST", .url = url}, {.transport = transport});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), StartsWith("Post \"" + url + "\": "));
  }
}

// Headers and part of the body, then silence until the test ends.
RawServer::Script Stall(bool sendHead) {
  return [sendHead](RawServer& s, Socket fd, const std::string&) {
    if (sendHead) SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Head: 1\r\n\r\npart");
    s.Signal();
    s.WaitRelease();
  };
}

TEST(CurlTransport, StallAfterHeadersEndsAtTheTimeoutWithoutError) {
  RawServer srv(Stall(true));
  auto transport = NewTransport();
  auto r =
      Do(Context(), Request{.url = srv.URL()}, {.transport = transport, .timeout = std::chrono::milliseconds(1500)});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.Get("X-Head"), "1");
  EXPECT_EQ(r->body, "part");
}

TEST(CurlTransport, StallBeforeHeadersTimesOut) {
  RawServer srv(Stall(false));
  auto transport = NewTransport();
  auto r =
      Do(Context(), Request{.url = srv.URL()}, {.transport = transport, .timeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "Get \"" + srv.URL() + "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
}

// Cancels once the server has reached its stall, and measures how long the
// transfer takes to end after that.
std::pair<Result<Response>, std::chrono::steady_clock::duration> CancelDuringStall(RawServer& srv) {
  auto transport = NewTransport();
  auto [ctx, cancel] = WithCancel(Context());
  auto fut = std::async(std::launch::async,
                        [&, ctx = ctx] { return Do(ctx, Request{.url = srv.URL()}, {.transport = transport}); });
  srv.WaitSignal();
  const auto t0 = std::chrono::steady_clock::now();
  cancel();
  auto r = fut.get();
  return {std::move(r), std::chrono::steady_clock::now() - t0};
}

TEST(CurlTransport, CancelEndsTransfersInFlight) {
  // Before the headers, so that the outcome does not depend on how far the
  // client got; an end while the body is read is the time-out case above.
  RawServer srv(Stall(false));
  auto [r, took] = CancelDuringStall(srv);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Get \"" + srv.URL() + "\": context canceled");
  // A bound far above the aim (100 ms), which a loaded machine stretches to
  // seconds, that still fails when the event thread only notices the end at
  // its next idle wake-up (60 s).
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(CurlTransport, EndedContextSendsNothing) {
  RawServer srv(Reply(Ok("")));
  auto transport = NewTransport();
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  auto r = Do(ctx, Request{.url = srv.URL()}, {.transport = transport});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Get \"" + srv.URL() + "\": context canceled");
  ASSERT_TRUE(Do(Context(), Request{.url = srv.URL("/next")}, {.transport = transport}));
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_THAT(reqs[0], StartsWith("GET /next "));
}

TEST(CurlTransport, RoundTripRefusesWhatDoRefuses) {
  RawServer srv(Reply(Ok("")));
  auto transport = NewTransport();
  Request bad{.url = srv.URL(), .headers = {{{"X-A", "v\r\nX-Injected: 1"}}}};
  auto r = transport->RoundTrip(Context(), bad, kMaxBody);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "net/http: invalid header field value for \"X-A\"");
  ASSERT_TRUE(transport->RoundTrip(Context(), Request{.url = srv.URL("/next")}, kMaxBody));
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_THAT(reqs[0], StartsWith("GET /next "));
}

using Loopback = platform::httptest::LoopbackServer;

TEST(CurlTransport, OneConnectionPerHostForAWholeRun) {
  Loopback srv;
  srv.svr.Get("/page", [&](const httplib::Request& r, httplib::Response& w) {
    srv.Seen(r);
    w.set_content(std::string(100 << 10, 'p'), "text/html");
  });
  srv.svr.Get(R"(/hop/(\d+))", [&](const httplib::Request& r, httplib::Response& w) {
    srv.Seen(r);
    const int n = std::stoi(r.matches[1]);
    if (n > 0) w.set_redirect("/hop/" + std::to_string(n - 1), 302);
    else w.set_content("end", "text/plain");
  });
  srv.svr.Post("/form", [&](const httplib::Request& r, httplib::Response& w) {
    srv.Seen(r);
    w.set_redirect("/page", 303);
  });
  srv.Start();
  auto transport = NewTransport();  // destroyed first: its connections close before the server stops
  // Every step a client of its own over the shared transport, as the engines make them.
  for (int i = 0; i < 10; ++i) {
    auto r =
        Do(Context(), Request{.url = srv.URL("/page")}, {.transport = transport, .timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body.size(), size_t{100} << 10);
  }
  auto hops = Do(Context(), Request{.url = srv.URL("/hop/5")}, {.transport = transport});
  ASSERT_TRUE(hops) << hops.error().Text();
  EXPECT_EQ(hops->body, "end");
  ASSERT_TRUE(
      Do(Context(), Request{.method = "POST", .url = srv.URL("/form"), .body = "a=1"}, {.transport = transport}));
  EXPECT_EQ(srv.Connections(), 1u);
}

TEST(CurlTransport, ConcurrentRequestsShareThePool) {
  Loopback srv;
  srv.svr.Get("/n", [&](const httplib::Request& r, httplib::Response& w) {
    srv.Seen(r);
    w.set_content(r.get_param_value("i"), "text/plain");
  });
  srv.Start();
  auto transport = NewTransport();
  constexpr int kThreads = 6, kEach = 20;
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = std::to_string(t * 1000 + i);
        auto r = Do(Context(), Request{.url = srv.URL("/n?i=" + id)}, {.transport = transport});
        if (r && r->body == id) ++ok;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_LE(srv.Connections(), static_cast<size_t>(kThreads));
}

TEST(CurlTransport, RedirectsOverTheWire) {
  Loopback other;
  other.svr.Get("/seen", [&](const httplib::Request& r, httplib::Response& w) {
    w.set_content(r.get_header_value("Authorization") + "|" + r.get_header_value("X-Trace"), "text/plain");
  });
  other.Start();
  Loopback srv;
  srv.svr.Post("/307", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("/echo", 307); });
  srv.svr.Post("/308", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("/echo", 308); });
  srv.svr.Post("/302", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("/echo", 302); });
  auto echo = [](const httplib::Request& r, httplib::Response& w) {
    w.set_content(r.method + " " + r.get_header_value("Content-Type") + " [" + r.body + "] " +
                      r.get_header_value("Referer") + " " + r.get_header_value("Cookie"),
                  "text/plain");
  };
  srv.svr.Post("/echo", echo);
  srv.svr.Get("/echo", echo);
  srv.svr.Get("/login", [](const httplib::Request&, httplib::Response& w) {
    w.set_header("Set-Cookie", "sid=s1; Path=/");
    w.set_redirect("/echo", 302);
  });
  srv.svr.Get("/away", [&](const httplib::Request&, httplib::Response& w) { w.set_redirect(other.URL("/seen"), 302); });
  srv.svr.Get("/ftp", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("ftp://127.0.0.1/x", 302); });
  srv.Start();
  auto transport = NewTransport();

  auto post = [&](const std::string& path) {
    Request req{.method = "POST", .url = srv.URL(path), .body = "k=v"};
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    return Do(Context(), req, {.transport = transport});
  };
  for (const std::string p : {"/307", "/308"}) {
    auto r = post(p);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, "POST application/x-www-form-urlencoded [k=v] " + srv.URL(p) + " ") << p;
  }
  auto r302 = post("/302");
  ASSERT_TRUE(r302) << r302.error().Text();
  EXPECT_EQ(r302->body, "GET  [] " + srv.URL("/302") + " ");
  EXPECT_EQ(r302->url, srv.URL("/echo"));

  auto jar = std::make_shared<CookieJar>();
  auto login = Do(Context(), Request{.url = srv.URL("/login")}, {.transport = transport, .jar = jar});
  ASSERT_TRUE(login) << login.error().Text();
  EXPECT_EQ(login->body, "GET  [] " + srv.URL("/login") + " sid=s1");

  Request away{.url = srv.URL("/away"), .headers = {{{"Authorization", "Bearer t"}, {"X-Trace", "x"}}}};
  auto a = Do(Context(), away, {.transport = transport});
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->body, "|x");  // another port is another host

  auto f = Do(Context(), Request{.url = srv.URL("/ftp")}, {.transport = transport});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(), "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

// A certificate for 127.0.0.1 that no authority signed.
constexpr char kSelfSignedCert[] = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIUegKQoSy05R81OXhFl4wt/0t5n5UwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxODIwMzgxMFoYDzIxMjYxMTI0
MjAzODEwWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAARVhSWBR7iHMMdF20vAUD1MgmQp4gNW7ileDRqyB6Zkf+FnOxO6KM1H
bNN8u33fQ9/hpMZqABoc0UQVDGJJA/rxo2QwYjAdBgNVHQ4EFgQUjTv1C4PihVWJ
GraiCNrkw2mXbmcwHwYDVR0jBBgwFoAUjTv1C4PihVWJGraiCNrkw2mXbmcwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC
IHpXnOyQGPtZysJxKnnl+ubgw4Q8286lIHdjmY3hMHPUAiEAlzdOFIhvUg6cNFoJ
DQeNP1r5t8/3nfaUS+69wJtqQaI=
-----END CERTIFICATE-----
)";
constexpr char kSelfSignedKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgUNMfUSUy6XoZp6TK
PYneNADbn+HCREP2fhAr31iRKWyhRANCAARVhSWBR7iHMMdF20vAUD1MgmQp4gNW
7ileDRqyB6Zkf+FnOxO6KM1HbNN8u33fQ9/hpMZqABoc0UQVDGJJA/rx
-----END PRIVATE KEY-----
)";

TEST(CurlTransport, RefusesCertificatesTheSystemDoesNotTrust) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  GTEST_SKIP() << "the test's TLS server is cpp-httplib's, which needs OpenSSL; this build's has no TLS "
                  "(on Windows, Schannel is the client's TLS and there is no OpenSSL)";
#else
  char dir[] = "/tmp/kx_tls_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string cert = std::string(dir) + "/c.pem", key = std::string(dir) + "/k.pem";
  for (const auto& [path, text] : {std::pair{cert, kSelfSignedCert}, std::pair{key, kSelfSignedKey}}) {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
  }
  int seen = 0;
  {
    httplib::SSLServer srv(cert.c_str(), key.c_str());
    ASSERT_TRUE(srv.is_valid());
    srv.Get("/", [&](const httplib::Request&, httplib::Response& w) {
      ++seen;
      w.set_content("secret", "text/plain");
    });
    const int port = srv.bind_to_any_port("127.0.0.1");
    std::thread th([&] { srv.listen_after_bind(); });
    auto transport = NewTransport();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    auto r = Do(Context(), Request{.url = url}, {.transport = transport});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), StartsWith("Get \"" + url + "\": SSL certificate problem"));
    transport.reset();
    srv.stop();
    th.join();
  }
  EXPECT_EQ(seen, 0);
  std::remove(cert.c_str());
  std::remove(key.c_str());
  ::rmdir(dir);
#endif
}

}  // namespace
}  // namespace platform::http
