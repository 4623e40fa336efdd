/*
 * Runs tables of inputs and exact results through unixpath and winpath directly, so both rule sets
 * are checked on any system. Only the last test calls the functions that depend on _WIN32, with
 * expectations for each side. Every loop adds its input to the failure message, which is what
 * identifies the failing row.
 */
#include "internal/platform/os/path.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct CleanCase {
  std::string in, want;
};
struct JoinCase {
  std::string a, b, want;
};

TEST(CleanPath, UnixRules) {
  const CleanCase cases[] = {
      {"", "."},       {".", "."},           {"a//b/./c/", "a/b/c"},
      {"/../a", "/a"}, {"a/../..", ".."},    {"../../x", "../../x"},
      {"/", "/"},      {"a/b/../../c", "c"}, {"a\\b/../c", "c"},  // a backslash is part of a name
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows all failing rows.
  for (const auto& c : cases) EXPECT_EQ(unixpath::Clean(c.in), c.want) << c.in;
}

TEST(CleanPath, WindowsRules) {
  // In "c:abc\..\..\.\.\..\def" the first ".." removes "abc" and the other two stay, as there is
  // no root to stop at. "//abc//" has the volume "//abc/", with an empty share name, and the last
  // slash is its root. In "a/../../c:" the colon comes after a slash, so no ".\" is needed.
  // Question marks are written "?\?" so that they cannot form a trigraph.
  const CleanCase cases[] = {
      {"", "."},
      {"a/b\\./c/", "a\\b\\c"},
      {"a\\..\\..", ".."},
      {"c:", "c:."},
      {"c:\\", "c:\\"},
      {"c:/abc/def/../..", "c:\\"},
      {"c:\\..\\abc", "c:\\abc"},
      {"c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
      {"c:\\b:\\..\\..\\..\\d", "c:\\d"},
      {"\\", "\\"},
      {"/", "\\"},
      {"\\\\host\\share\\foo\\..\\..\\..\\bar", "\\\\host\\share\\bar"},
      {"//host/share/foo/../baz", "\\\\host\\share\\baz"},
      {"\\\\a\\b", "\\\\a\\b"},
      {"//abc//", "\\\\abc\\\\"},
      {"\\\\.\\C:\\a\\..\\..\\..\\bar", "\\\\.\\C:\\bar"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      // Cleaning never moves a name with a colon to the front, where it
      // would read as a drive, nor makes a device path of a rooted one.
      {"a/../c:", ".\\c:"},
      {"a/../c:/a", ".\\c:\\a"},
      {"a/../../c:", "..\\c:"},
      {"foo:bar", "foo:bar"},
      {"/a/../?\?/a", "\\.\\?\?\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::Clean(c.in), c.want) << c.in;
}

TEST(JoinPath, UnixRules) {
  // In the last row the backslashes belong to a single name, so nothing climbs out of
  // "/tmp/files"; the Windows table has the opposite outcome for the same element.
  const JoinCase cases[] = {
      {"", "plugin.json", "plugin.json"},
      {"dir/", "plugin.json", "dir/plugin.json"},
      {"/tmp/x/files", "../files2/a", "/tmp/x/files2/a"},
      {"", "", ""},
      {".", "a", "a"},
      {"/tmp/files", "..\\..\\evil", "/tmp/files/..\\..\\evil"},
  };
  for (const auto& c : cases) EXPECT_EQ(unixpath::Join(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(JoinPath, WindowsRules) {
  // For "a:\b\c" and "x\..\y:\..\..\z", the ".." elements remove "x", "y:" and "c" in turn, which
  // leaves "a:\b\z".
  const JoinCase cases[] = {
      {"", "plugin.json", "plugin.json"},
      {"", "", ""},
      {"directory", "file", "directory\\file"},
      {"C:\\Windows\\", "System32", "C:\\Windows\\System32"},
      {"C:\\Windows\\", "", "C:\\Windows"},
      {"C:", "a\\b", "C:a\\b"},  // relative to the drive's current folder
      {"C:", "", "C:."},
      {"C:", "\\a", "C:\\a"},
      {"\\\\host\\share", "foo/bar", "\\\\host\\share\\foo\\bar"},
      {"\\", "a", "\\a"},
      {"\\", "\\\\a\\b", "\\a\\b"},  // no share made of plain elements
      {"\\\\", "a", "\\\\a"},
      {"a:\\b\\c", "x\\..\\y:\\..\\..\\z", "a:\\b\\z"},
      {"\\", "?\?\\a", "\\.\\?\?\\a"},
      // What unpacking meets: backslashes lead out as slashes do, a drive
      // or share inside a name stays below the folder.
      {"C:\\t\\files", "..\\..\\evil", "C:\\evil"},
      {"C:\\t\\files", "../files2/a", "C:\\t\\files2\\a"},
      {"C:\\t\\files", "D:\\x", "C:\\t\\files\\D:\\x"},
      {"C:\\t\\files", "//host/share", "C:\\t\\files\\host\\share"},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::Join(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(IsAbsPath, WindowsRules) {
  const struct {
    const char* path;
    bool abs;
    // The expected VolumeNameLen: "\\.\pipe\kx" gives 4 for the prefix and 4 for "pipe", so 8.
    size_t volume;
  } cases[] = {
      {"C:\\x", true, 2},
      {"c:/x", true, 2},
      {"C:", false, 2},
      {"C:x", false, 2},
      {"\\x", false, 0},
      {"/x", false, 0},
      {"x\\y", false, 0},
      {"\\\\host\\share", true, 12},
      {"\\\\host\\share\\x", true, 12},
      {"\\\\?\\C:\\x", true, 6},
      {"", false, 0},
      // Device paths and shares as the program search meets them.
      {"\\\\.\\pipe\\kx", true, 8},
      {"\\\\.\\UNC\\host\\share\\x", true, 18},
      {"\\\\host", true, 6},
      {"\\??\\C:\\x", true, 6},
      {"1:x", false, 2},
  };
  for (const auto& c : cases) {
    // IsAbs builds on VolumeNameLen, so checking both shows whether a wrong answer comes from the
    // length.
    EXPECT_EQ(winpath::IsAbs(c.path), c.abs) << c.path;
    EXPECT_EQ(winpath::VolumeNameLen(c.path), c.volume) << c.path;
  }
}

TEST(JoinPath, FollowsTheRunningSystem) {
#ifdef _WIN32
  EXPECT_EQ(JoinPath("C:\\a", "b/c"), "C:\\a\\b\\c");
  // A leading slash without a volume stays rooted after cleaning, yet is not absolute on Windows,
  // as the check of "/a" below shows.
  EXPECT_EQ(CleanPath("/a/./b"), "\\a\\b");
  EXPECT_TRUE(IsAbsPath("C:\\a"));
  EXPECT_FALSE(IsAbsPath("/a"));
  EXPECT_TRUE(IsPathSeparator('\\'));
#else
  // The backslash survives because it is no separator here.
  EXPECT_EQ(JoinPath("/a", "b\\c"), "/a/b\\c");
  EXPECT_EQ(CleanPath("/a/./b"), "/a/b");
  EXPECT_TRUE(IsAbsPath("/a"));
  EXPECT_FALSE(IsAbsPath("C:\\a"));
  EXPECT_FALSE(IsPathSeparator('\\'));
#endif
  EXPECT_TRUE(IsPathSeparator('/'));
}

}  // namespace
}  // namespace platform
