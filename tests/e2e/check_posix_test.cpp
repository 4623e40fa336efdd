// check on what only POSIX systems have.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/run.h"

namespace e2e {
namespace {

TEST(Check, AFifoIsNoManifest) {
  TempDir d;
  // A FIFO as plugin.json would block the open until a writer comes.
  ASSERT_EQ(::mkdir((d.path + "/fifo").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((d.path + "/fifo/plugin.json").c_str(), 0644), 0);
  const auto o = Kxplugin({"check", d.path + "/fifo"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Fehler: plugin.json nicht gefunden in " + d.path + "/fifo\n");
}

}  // namespace
}  // namespace e2e
