#include "internal/platform/os/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "internal/platform/os/win32/win32_text.h"
#endif

namespace platform {
namespace {

// Sets a variable for the test through the system's own interface (on
// Windows the wide one, so that the value is not squeezed through the
// narrow code page on its way in).
void SetVar(const char* name, const char* utf8Value) {
#ifdef _WIN32
  ASSERT_TRUE(::SetEnvironmentVariableW(Widen(name).c_str(), Widen(utf8Value).c_str()));
#else
  ASSERT_EQ(::setenv(name, utf8Value, 1), 0);
#endif
}

void UnsetVar(const char* name) {
#ifdef _WIN32
  ::SetEnvironmentVariableW(Widen(name).c_str(), nullptr);
#else
  ::unsetenv(name);
#endif
}

TEST(LookupEnv, SetEmptyAndMissing) {
  SetVar("KX_ENV_TEST_A", "Grüße, 世界 🙂");
  SetVar("KX_ENV_TEST_EMPTY", "");
  UnsetVar("KX_ENV_TEST_MISSING");
  EXPECT_EQ(LookupEnv("KX_ENV_TEST_A"), "Grüße, 世界 🙂");
  EXPECT_EQ(LookupEnv("KX_ENV_TEST_EMPTY"), "");
  EXPECT_EQ(LookupEnv("KX_ENV_TEST_MISSING"), std::nullopt);
  for (const std::string& bad : {std::string(), std::string("KX_ENV=TEST_A"), std::string("KX_ENV_TEST_A\0x", 15)})
    EXPECT_EQ(LookupEnv(bad), std::nullopt) << bad;
  UnsetVar("KX_ENV_TEST_A");
  UnsetVar("KX_ENV_TEST_EMPTY");
}

TEST(LookupEnv, LongValue) {
  // Longer than any first guess at a buffer.
  const std::string v(20000, 'x');
  SetVar("KX_ENV_TEST_LONG", v.c_str());
  EXPECT_EQ(LookupEnv("KX_ENV_TEST_LONG"), v);
  UnsetVar("KX_ENV_TEST_LONG");
}

#ifdef _WIN32
TEST(LookupEnv, WindowsNamesIgnoreCase) {
  SetVar("KX_ENV_TEST_CASE", "1");
  EXPECT_EQ(LookupEnv("kx_env_test_case"), "1");
  UnsetVar("KX_ENV_TEST_CASE");
}
#endif

}  // namespace
}  // namespace platform
