/*
 * Turns the words after the plugin and the link into a TestFlags, or into an exit status when the
 * command should end at once. parseTestFlags walks the words by index, strips the dashes, splits
 * off a value at "=", and then either sets the boolean itself or writes through the pointer that
 * stringFlag returns. Errors leave through one lambda, which prints the reason above
 * testFlagsSummary.
 */
#include "cmd/kxplugin/flags.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "cmd/kxplugin/cli.h"
#include "internal/platform/text/quote.h"

namespace kxplugin {

namespace {

// The truth values a standard boolean reader accepts.
std::optional<bool> parseBool(std::string_view s) {
  // Only these exact spellings count: "tRUE", "yes" and the empty value of "-v=" all give nullopt,
  // which the parser reports as an error.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// The pointer leads into the caller's `flags` and is valid only as long as that object. Null means
// the name is no string flag, which still leaves the help names to be tried.
std::string* stringFlag(TestFlags& flags, std::string_view name) {
  if (name == "user") return &flags.user;
  if (name == "pass") return &flags.pass;
  if (name == "apikey") return &flags.apikey;
  return nullptr;
}

}  // namespace

std::string testFlagsSummary() {
  // The layout of the common flag readers: the flags sorted by name, the
  // value kind after string flags; the flags carry no descriptions.
  return "Usage of test:\n"
         "  -apikey string\n    \t\n"
         "  -pass string\n    \t\n"
         "  -user string\n    \t\n"
         "  -v\t\n";
}

std::variant<TestFlags, int> parseTestFlags(const std::vector<std::string>& args, std::FILE* err) {
  TestFlags flags;
  const auto failed = [err](const std::string& line) -> std::variant<TestFlags, int> {
    (void)put(err, line + "\n" + testFlagsSummary());
    return 2;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the flags
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failed("bad flag syntax: " + arg);
    std::optional<std::string> value;
    // The first "=" splits, so "-pass=a=b" gives "a=b". The value is cut out before `name` is
    // shortened, because `eq` counts within the longer view. "-user=" holds an empty value, which
    // differs from having none.
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    // The next word is never consulted here: "-v false" turns verbose on, and "false" then ends
    // the flags.
    if (name == "v") {
      if (!value) {
        flags.verbose = true;
        continue;
      }
      const auto b = parseBool(*value);
      if (!b) return failed(fmt::format("invalid boolean value {} for -v: parse error", platform::Quote(*value)));
      flags.verbose = *b;
      continue;
    }
    std::string* target = stringFlag(flags, name);
    if (target == nullptr) {
      if (name == "h" || name == "help") {
        (void)put(err, testFlagsSummary());
        return 0;
      }
      return failed(fmt::format("flag provided but not defined: -{}", name));
    }
    if (!value) {
      if (i + 1 == args.size()) return failed(fmt::format("flag needs an argument: -{}", name));
      value = args[++i];  // taken even when it looks like a flag
    }
    *target = std::move(*value);
  }
  return flags;
}

}  // namespace kxplugin
