#pragma once
// The flags of `test`, read as a single-dash flag set named "test":
// "-user", "-pass", "-apikey" (strings) and "-v" (boolean).

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace kxplugin {

struct TestFlags {
  std::string user;
  std::string pass;
  std::string apikey;
  bool verbose = false;
};

// Reads flags from args until the first word that is not a flag ("-" alone
// counts as one) or right after "--"; the rest is ignored. A flag takes one
// or two dashes; a string flag takes its value after "=" or from the next
// word; "-v" stands alone or takes a truth value after "=". The last of
// repeated flags wins. On an undefined flag, a missing value or a bad truth
// value it writes the error line and the summary to `err` and gives the
// exit status 2; on "-h" or "-help" the summary alone and the status 0.
[[nodiscard]] std::variant<TestFlags, int> parseTestFlags(const std::vector<std::string>& args, std::FILE* err);

// The summary of the four flags, as the parser prints it.
[[nodiscard]] std::string testFlagsSummary();

}  // namespace kxplugin
