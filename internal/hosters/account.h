#pragma once
// Stored hoster accounts and where plugins get them from.

#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/json/json_write.h"

namespace hosters {

struct Account {
  std::string ID{};
  std::string Service{};  // the hoster domain the account belongs to
  std::string User{};
  std::string Pass{};
  std::string APIKey{};
  bool Enabled = false;

  bool operator==(const Account&) const = default;
};

// Writes the account as one JSON object in declaration order; "user", "pass"
// and "apiKey" are left out when empty.
void WriteJSON(platform::JSONWriter& w, const Account& account);
// The account as a JSON text. Never fails.
[[nodiscard]] std::string ToJSON(const Account& account);

// Looks accounts up by service. Implementations must allow calls from several
// threads at once.
class AccountSource {
 public:
  virtual ~AccountSource() = default;
  // The account for `service`, or nothing when there is none.
  [[nodiscard]] virtual std::optional<hosters::Account> Account(std::string_view service) const = 0;
};

}  // namespace hosters
