/*
 * Pins down that identity follows the shared state and not the text, that a code passes through
 * wrapping, and how a status prints.
 */
#include "internal/platform/error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Error, IdentityIsNotText) {
  const Error sentinel("Gratis-Download braucht Captcha");
  const Error copy = sentinel;
  const Error sameText("Gratis-Download braucht Captcha");
  // Wrapping allocates a new state, so the wrapper differs from the sentinel, which is found again
  // only through Cause().
  const Error wrapped = Error::Wrap("Schritt 2: ", sentinel);

  EXPECT_TRUE(copy.Is(sentinel));
  EXPECT_FALSE(sameText.Is(sentinel));
  EXPECT_FALSE(wrapped.Is(sentinel));
  EXPECT_EQ(wrapped.Text(), "Schritt 2: Gratis-Download braucht Captcha");
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_TRUE(wrapped.Cause()->Is(sentinel));
}

TEST(Error, CodeSurvivesWrapping) {
  const Error rpc = Error::WithCode("Datei existiert nicht mehr", 404);
  // Wrap takes over the code of its cause, so the outer error answers 404 itself.
  EXPECT_EQ(Error::Wrap("Anmeldung: ", rpc).Code(), 404);
  EXPECT_FALSE(Error("x").Code().has_value());
}

TEST(Error, StatusText) {
  EXPECT_EQ(ErrorText(Status{}), "<nil>");
  EXPECT_EQ(ErrorText(Status{Fail("kaputt")}), "kaputt");
}

}  // namespace
}  // namespace platform
