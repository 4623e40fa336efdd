#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "internal/i18n/i18n.h"

namespace i18n {
namespace {

TEST(FromLangID, GermanInEveryRegionElseEnglish) {
  struct Case {
    unsigned id;
    const char* want;
  } cases[] = {
      {0x0407, "de"},                  // Germany
      {0x0807, "de"},                  // Switzerland
      {0x0c07, "de"},                  // Austria
      {0x1007, "de"},                  // Luxembourg
      {0x1407, "de"},                  // Liechtenstein
      {0x0007, "de"},                  // the neutral language alone
      {0xfc07, "de"},                  // any sublanguage bits above the primary ten
      {0x040c, "en"},                  // French
      {0x0409, "en"},                  // English
      {0x0809, "en"}, {0x042e, "en"},  // Upper Sorbian, spoken in Germany: not German
      {0x082e, "en"},                  // Lower Sorbian
      {0x0000, "en"},                  // neutral
      {0x0417, "en"},                  // Romansh, 0x17: the low bits must match whole, not as a mask
      {0x0447, "en"},                  // Gujarati, 0x47
      {0x0207, "en"},                  // bit 9 still belongs to the primary language
  };
  for (const auto& c : cases) EXPECT_EQ(FromLangID(c.id), c.want) << std::hex << c.id;
}

#ifdef _WIN32
TEST(Detect, FollowsTheUserInterfaceLanguage) { EXPECT_EQ(Detect(), FromLangID(::GetUserDefaultUILanguage())); }
#endif

}  // namespace
}  // namespace i18n
