#pragma once
// Test helpers for the rules engine: manifests from JSON text, and a
// transport that answers from a function instead of the network.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http.h"
#include "internal/plugins/manifest/manifest.h"

namespace plugins::rules::testing {

// A rules manifest with the given step lists (JSON arrays) and extra
// top-level members (",\"accounts\":\"login\"" ...). Validation problems are
// ignored: tests may run lists that validation would refuse.
inline std::shared_ptr<manifest::Manifest> Manifest(std::string_view resolve, std::string_view login = "[]",
                                                    std::string_view extra = "") {
  const std::string text = std::string(R"({"id":"t","name":"Testhoster","version":"1.0.0","type":"rules",)") +
                           R"("domains":["host.example"],"rules":{"login":)" + std::string(login) +
                           ",\"resolve\":" + std::string(resolve) + "}" + std::string(extra) + "}";
  auto parsed = manifest::ParseManifest(text);
  EXPECT_TRUE(parsed.manifest) << parsed.status.error().Text();
  if (!parsed.manifest) return std::make_shared<manifest::Manifest>();
  return std::make_shared<manifest::Manifest>(std::move(*parsed.manifest));
}

inline std::vector<manifest::Step> Steps(std::string_view list) { return Manifest(list)->Rules->Resolve; }

// Answers every hop through `handler` and keeps what was sent.
class FakeTransport : public platform::http::Transport {
 public:
  using Handler = std::function<platform::http::Response(const platform::http::Request&)>;
  explicit FakeTransport(Handler h) : handler_(std::move(h)) {}

  platform::Result<platform::http::Response> RoundTrip(const platform::Context& ctx,
                                                       const platform::http::Request& req, size_t maxBody) override {
    {
      std::lock_guard lk(mu_);
      sent_.push_back(req);
    }
    if (auto err = ctx.Err(); !err) return std::unexpected(err.error());
    platform::http::Response resp = handler_(req);
    if (resp.url.empty()) resp.url = req.url;
    if (resp.status == 0) resp.status = 200;
    if (resp.body.size() > maxBody) resp.body.resize(maxBody);
    return resp;
  }

  std::vector<platform::http::Request> Sent() const {
    std::lock_guard lk(mu_);
    return sent_;
  }

 private:
  Handler handler_;
  mutable std::mutex mu_;  // guards sent_
  std::vector<platform::http::Request> sent_;
};

inline platform::http::Response Page(std::string body, int status = 200, platform::http::Headers headers = {}) {
  platform::http::Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

}  // namespace plugins::rules::testing
