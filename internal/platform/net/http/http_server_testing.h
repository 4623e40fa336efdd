#pragma once
// A cpp-httplib server on a free loopback port for tests: it keeps
// connections open for as long as a test runs and tells which connection
// each request came on. Test code only.

#include <httplib.h>

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace platform::httptest {

class LoopbackServer {
 public:
  LoopbackServer() {
    svr.set_keep_alive_max_count(100000);
    svr.set_keep_alive_timeout(60);
    svr.set_tcp_nodelay(true);
    svr.set_payload_max_length(size_t{64} << 20);
    // The library's 5 s would cut a large upload on a loaded machine (seen
    // under Wine with every test running at once), and the handler would
    // then never see the request.
    svr.set_read_timeout(60);
    svr.set_write_timeout(60);
  }
  ~LoopbackServer() {
    svr.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds and serves the routes set on svr so far.
  void Start() {
    port_ = svr.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr.listen_after_bind(); });
  }
  [[nodiscard]] std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::string URL(const std::string& path) const { return Origin() + path; }
  // Notes the connection of a request; call it from the handlers.
  void Seen(const httplib::Request& r) {
    std::lock_guard lk(mu_);
    peers_.insert(r.remote_port);
  }
  // How many connections the noted requests came on.
  [[nodiscard]] size_t Connections() {
    std::lock_guard lk(mu_);
    return peers_.size();
  }

  httplib::Server svr;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;  // guards peers_
  std::set<int> peers_;
};

}  // namespace platform::httptest
