#pragma once
// Test helpers for the rules engine: manifests from JSON text and canned pages.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/net/http/http.h"
#include "internal/platform/net/http/http_testing.h"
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

using platform::http::FakeTransport;

inline platform::http::Response Page(std::string body, int status = 200, platform::http::Headers headers = {}) {
  platform::http::Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

}  // namespace plugins::rules::testing
