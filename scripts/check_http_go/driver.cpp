// Our side of the HTTP check: sends the cases read from stdin to the
// reference server at argv[1] and prints what it saw and what came back,
// in the reference program's format.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <string>

#include "internal/platform/net/cookiejar.h"
#include "internal/platform/net/http/http.h"
#include "internal/platform/text/quote.h"

using namespace platform;

// The search resumes behind each inserted text, so a replacement that itself contains `from` is
// not replaced again.
static std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

int main(int, char** argv) {
  const std::string base = argv[1];
  const std::string host = base.substr(7);
  // The same port under the name localhost. The last colon is taken because the scheme has one
  // too.
  const std::string other = "localhost:" + base.substr(base.rfind(':') + 1);
  std::string line;
  int n = 0;
  while (std::getline(std::cin, line)) {
    auto c = nlohmann::json::parse(line);
    http::Request req{.method = c["method"], .url = base + c["path"].get<std::string>()};
    // A missing or null body leaves the request's default in place, whereas "" is assigned as a
    // body.
    if (c.contains("body") && !c["body"].is_null()) req.body = c["body"].get<std::string>();
    for (auto& h : c["headers"]) req.headers.Set(h[0].get<std::string>(), h[1].get<std::string>());
    http::ClientOptions o{.timeout = std::chrono::seconds(10)};
    if (c.contains("follow") && !c["follow"].is_null()) o.follow = c["follow"].get<bool>();
    std::cout << "case " << ++n << "\n";
    auto r = http::Do(Context(), req, o);
    // Asked for after the case's own request and printed before its outcome, so a failed request
    // still shows what the server saw.
    auto log = http::Do(Context(), http::Request{.url = base + "/_log"}, {});
    if (log && !log->body.empty()) std::cout << ReplaceAll(log->body, host, "{host}") << "\n";
    if (!r) {
      std::cout << "  error " << ReplaceAll(ReplaceAll(r.error().Text(), base, "{base}"), other, "{other}") << "\n";
      continue;
    }
    std::vector<std::string> keys;
    // Repeated headers count once, and Date is left out because its value depends on when the
    // check runs. Only names are compared, not values.
    for (const auto& h : r->headers.list)
      if (h.name != "Date" && std::ranges::find(keys, h.name) == keys.end()) keys.push_back(h.name);
    // Sorting makes the line independent of the order in which the headers arrived.
    std::ranges::sort(keys);
    std::string joined;
    for (const auto& k : keys) joined += (joined.empty() ? "" : ",") + k;
    std::cout << "  got " << r->status << " " << ReplaceAll(ReplaceAll(r->url, base, "{base}"), other, "{other}") << " "
              << Quote(r->body) << " " << joined << "\n";
  }
}
