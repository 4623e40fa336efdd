#pragma once
// What a caller hands to every Resolve: connection settings, the account
// source and the browser user agent. Read-only once built, shared by all
// tasks of a resolve; the caller owns it and its account source and keeps
// both alive while a plugin that received the client can still make requests.

#include <chrono>
#include <memory>
#include <string>

#include "internal/hosters/account.h"
#include "internal/platform/net/http/http.h"

namespace hosters {

// Connection settings that plugin runtimes copy into the short-lived HTTP
// clients they build (each adds its own cookie jar and redirect rule).
struct HTTPSettings {
  std::chrono::milliseconds Timeout{0};                    // overall time-out per request; 0 for none
  std::shared_ptr<platform::http::Transport> Transport{};  // connection pool and proxies; null: the default
};

struct Client {
  std::shared_ptr<const HTTPSettings> HTTP{};
  const AccountSource* Accounts = nullptr;  // not owned; null for no accounts at all
  std::string UA{};                         // default User-Agent of plugin requests
};

// A client with fresh settings (60 s per request, default transport), the
// given account source (may be null) and a desktop browser's user agent.
[[nodiscard]] Client NewClient(const AccountSource* accounts);

}  // namespace hosters
