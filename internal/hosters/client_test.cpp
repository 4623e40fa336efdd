/*
 * Tests the defaults of a new client and how ErrNeedBrowser is recognised. A stub account source
 * shows that the client keeps the very pointer it was given.
 */
#include "internal/hosters/client.h"

#include <gtest/gtest.h>

#include "internal/hosters/errors.h"

namespace hosters {
namespace {

// Gives the same account for any service name, so a lookup through the client proves which source
// it reached.
struct OneAccount : AccountSource {
  hosters::Account held;
  std::optional<hosters::Account> Account(std::string_view) const override { return held; }
};

TEST(NewClient, Defaults) {
  OneAccount src;
  src.held.User = "u";
  const Client c = NewClient(&src);
  ASSERT_NE(c.HTTP, nullptr);
  EXPECT_EQ(c.HTTP->Timeout, std::chrono::seconds(60));
  EXPECT_EQ(c.HTTP->Transport, nullptr);
  EXPECT_EQ(c.UA,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 "
            "Safari/537.36");
  ASSERT_EQ(c.Accounts, &src);
  EXPECT_EQ(c.Accounts->Account("any")->User, "u");

  const Client none = NewClient(nullptr);
  EXPECT_EQ(none.Accounts, nullptr);
  EXPECT_NE(none.HTTP, c.HTTP);  // each client gets settings of its own
}

TEST(ErrNeedBrowser, RecognisedByIdentityOnly) {
  EXPECT_EQ(ErrNeedBrowser.Text(),
            "Gratis-Download braucht Captcha oder Wartezeit, im Browser-Assistenten lösen oder ein "
            "Debrid-/Premium-Konto eintragen");
  const platform::Error copy = ErrNeedBrowser;
  EXPECT_TRUE(copy.Is(ErrNeedBrowser));
  // Wrapping makes a different error, and so does building a new one from the same text; only
  // copies still match.
  EXPECT_FALSE(platform::Error::Wrap("Schritt 3: ", ErrNeedBrowser).Is(ErrNeedBrowser));
  EXPECT_FALSE(platform::Error(ErrNeedBrowser.Text()).Is(ErrNeedBrowser));
}

}  // namespace
}  // namespace hosters
