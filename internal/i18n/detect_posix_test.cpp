/*
 * Checks how the environment decides the interface language, first through DetectFrom with a map
 * in place of the environment, then through Detect with the real variables. The table cases touch
 * nothing outside their own map, so they need no cleanup. The fixture unsets the three variables
 * before its test and restores them afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "internal/i18n/i18n.h"

namespace i18n {
namespace {

using Env = std::map<std::string, std::string>;

std::string detectIn(const Env& env) {
  // Null means unset and "" means set but empty. The pointer belongs to the string inside the map,
  // so `env` must stay unchanged until DetectFrom returns.
  return DetectFrom([&env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(DetectFrom, Cases) {
  struct Case {
    Env env;
    const char* want;
  } cases[] = {
      {{}, "de"},
      {{{"LANG", ""}}, "de"},
      {{{"LANG", "de"}}, "de"},
      {{{"LANG", "de_CH.UTF-8"}}, "de"},
      {{{"LANG", "de_AT@euro"}}, "de"},
      {{{"LANG", "de.UTF-8"}}, "de"},
      {{{"LANG", "fr_FR"}}, "en"},
      {{{"LANG", "en_US@euro"}}, "en"},
      {{{"LANG", "C"}}, "de"},
      {{{"LANG", "C.UTF-8"}}, "de"},
      {{{"LANG", "POSIX"}}, "de"},
      {{{"LANG", "dsb_DE.UTF-8"}}, "en"},  // Lower Sorbian: starts like German, is not
      // the first non-empty variable decides, even when it is "C"
      {{{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, "en"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "fr_FR"}}, "en"},
      {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "en_GB"}, {"LANG", "en_US"}}, "de"},
      {{{"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "en"},
      {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, "de"},
      {{{"LC_ALL", "fr_CA"}, {"LANG", "de_DE"}}, "en"},
      {{{"LC_CTYPE", "en_US.UTF-8"}, {"LANGUAGE", "en"}}, "de"},  // not consulted
  };
  for (const auto& c : cases) {
    std::string desc;
    for (const auto& [k, v] : c.env) desc += k + "=" + v + " ";
    EXPECT_EQ(detectIn(c.env), c.want) << desc;
  }
}

// Detect reads the real process environment; put the three variables back after.
class DetectEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : names_) {
      const char* v = std::getenv(n);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. nullopt
      // keeps "unset" apart from "", so TearDown knows whether to unset the variable or to set it
      // to an empty value.
      saved_.emplace(n, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
  }
  void TearDown() override {
    for (const auto& [n, v] : saved_) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
  }
  static constexpr const char* names_[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(DetectEnv, ReadsProcessEnvironment) {
  EXPECT_EQ(Detect(), "de");
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(Detect(), "en");
  // LANG still says "fr_FR.UTF-8" here; LC_MESSAGES is looked at before it and wins.
  setenv("LC_MESSAGES", "de_CH.UTF-8", 1);
  EXPECT_EQ(Detect(), "de");
}

}  // namespace
}  // namespace i18n
