/*
 * Chooses the language from a Windows language identifier, ignoring the region: 0x0807 masks to
 * 0x007 and gives "de", 0x0409 gives "en".
 */
#include "internal/i18n/i18n.h"

namespace i18n {

std::string FromLangID(unsigned langID) {
  constexpr unsigned kPrimaryMask = 0x3ff;
  constexpr unsigned kGerman = 0x07;
  return (langID & kPrimaryMask) == kGerman ? "de" : "en";
}

}  // namespace i18n
