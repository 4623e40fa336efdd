/*
 * Compares CleanPath and JoinPath with tables of expected results, among them empty paths, the
 * root and ".." that climbs above the start.
 */
#include "internal/platform/path.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CleanPath, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},          {".", "."},           {"a//b/./c/", "a/b/c"}, {"/../a", "/a"},
      {"a/../..", ".."},  {"../../x", "../../x"}, {"/", "/"},          {"a/b/../../c", "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// The second part may lead out of the first: in /tmp/x/files/../files2/a the ".." removes files.
TEST(JoinPath, Cases) {
  struct Case {
    std::string a, b, want;
  } cases[] = {
      {"", "plugin.json", "plugin.json"},
      {"dir/", "plugin.json", "dir/plugin.json"},
      {"/tmp/x/files", "../files2/a", "/tmp/x/files2/a"},
      {"", "", ""},
      {".", "a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
}

}  // namespace
}  // namespace platform
