/*
 * Turns the system's language identifier into a code, "de" without one.
 */
#include "internal/i18n/i18n.h"
#include "internal/platform/os/uilang.h"

namespace i18n {

std::string Detect() {
  const auto id = platform::UserUILanguage();
  return id ? FromLangID(*id) : "de";
}

}  // namespace i18n
