#include <cstdlib>

#include "internal/i18n/i18n.h"

namespace i18n {

std::string DetectFrom(const EnvLookup& getenv) {
  std::string_view value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(name);
    if (v != nullptr && *v != '\0') {
      value = v;
      break;
    }
  }
  // "de_CH.UTF-8", "de@euro" and "de" all name German; "C" and "POSIX" are no
  // choice of the user and keep the default.
  const std::string_view language = value.substr(0, value.find_first_of("_.@"));
  if (language.empty() || language == "de" || language == "C" || language == "POSIX") return "de";
  return "en";
}

std::string Detect() {
  return DetectFrom([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace i18n
