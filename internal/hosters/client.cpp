/*
 * Builds a client: the settings are filled in while still mutable, then moved behind a pointer to
 * const; the account source is only borrowed.
 */
#include "internal/hosters/client.h"

namespace hosters {

Client NewClient(const AccountSource* accounts) {
  auto http = std::make_shared<HTTPSettings>();
  http->Timeout = std::chrono::seconds(60);
  return Client{
      .HTTP = std::move(http),
      .Accounts = accounts,
      .UA =
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 "
          "Safari/537.36",
  };
}

}  // namespace hosters
