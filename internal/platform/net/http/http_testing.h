#pragma once
// An in-memory transport for tests of code above the HTTP client: a handler
// answers each hop, every request is recorded as the transport received it.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/platform/net/http/http.h"

namespace platform::http {

class FakeTransport final : public Transport {
 public:
  using Handler = std::function<Result<Response>(const Context&, const Request&)>;

  explicit FakeTransport(Handler h) : handler_(std::move(h)) {}

  // Fails with the context's error once it has ended, recording nothing, as
  // the real transport sends nothing then. Otherwise records the request and
  // calls the handler; cuts the body to `maxBody` and fills in the URL when
  // the handler left it empty.
  Result<Response> RoundTrip(const Context& ctx, const Request& req, size_t maxBody) override {
    if (auto e = ctx.Err(); !e) return std::unexpected(e.error());
    {
      std::lock_guard lk(mu_);
      requests_.push_back(req);
    }
    auto r = handler_(ctx, req);
    if (!r) return r;
    if (r->body.size() > maxBody) r->body.resize(maxBody);
    if (r->url.empty()) r->url = req.url;
    return r;
  }

  // The requests sent so far, oldest first.
  [[nodiscard]] std::vector<Request> Requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  Handler handler_;
  mutable std::mutex mu_;  // guards requests_
  std::vector<Request> requests_;
};

// A response with a status, a body and optional headers, for handlers.
inline Response FakeResponse(int status, std::string body = {}, std::vector<Header> headers = {}) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.list = std::move(headers);
  return r;
}

}  // namespace platform::http
