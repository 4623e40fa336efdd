// The file layer's Windows-only cases: the read-only attribute as mode
// bits, backslashes, drives and streams, devices, paths beyond MAX_PATH.

#include <windows.h>

#include <gtest/gtest.h>

#include "internal/platform/os/fs.h"
#include "internal/platform/os/fs_testing.h"
#include "internal/platform/os/path.h"
#include "internal/platform/os/win32/win32_error.h"
#include "internal/platform/os/win32/win32_text.h"

namespace platform {
namespace {

using fstest::Exists;
using fstest::Slurp;
using fstest::TempFolder;

DWORD attributes(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()); }

void setReadOnly(const std::string& path) {
  ASSERT_TRUE(::SetFileAttributesW(Widen(path).c_str(), attributes(path) | FILE_ATTRIBUTE_READONLY));
}

TEST(Stat, ModeBitsAreWhatTheReadOnlyAttributeGives) {
  TempFolder d;
  d.Put("rw");
  d.Put("ro");
  d.Put("dir/x");
  d.Put("rodir/x");
  setReadOnly(d / "ro");
  setReadOnly(d / "rodir");
  struct Case {
    const char* rel;
    FileType type;
    uint32_t mode;
  } cases[] = {
      {"rw", FileType::Regular, 0666},
      {"ro", FileType::Regular, 0444},
      {"dir", FileType::Directory, 0777},
      // Wine keeps no read-only attribute on a folder; Windows does.
      {"rodir", FileType::Directory, (attributes(d / "rodir") & FILE_ATTRIBUTE_READONLY) != 0 ? 0555u : 0777u},
  };
  for (const auto& c : cases) {
    for (const auto& info : {Stat(d / c.rel), Lstat(d / c.rel)}) {
      ASSERT_TRUE(info) << c.rel;
      EXPECT_EQ(info->type, c.type) << c.rel;
      EXPECT_EQ(info->mode, c.mode) << c.rel;
    }
  }
  // A device is no file: NUL is reported as something else.
  EXPECT_EQ(Stat("NUL").value().type, FileType::Other);
  EXPECT_TRUE(RemoveAll(d / "rodir"));
  EXPECT_FALSE(Exists(d / "rodir"));
}

TEST(File, CreateBelowTakesBothSeparatorsAndRefusesStreams) {
  TempFolder d;
  d.Put("root/plain");
  auto f = File::CreateBelow(d / "root", "a\\b/c", 0755);
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->Path(), d / "root/a/b/c");
  ASSERT_TRUE(f->Close());
  EXPECT_TRUE(Exists(d / "root/a/b/c"));
  struct Case {
    const char* rel;
    const char* path;  // of the error, below d
  } cases[] = {
      {"x:y", "root/x:y"},          // a stream of the file x
      {"plain:s", "root/plain:s"},  // a stream of an existing file
      {"c:/evil", "root/c:"},       // a drive inside the name
      {"a\\..\\b", "root/a/.."},    // ".." behind a backslash
  };
  for (const auto& c : cases) {
    auto r = File::CreateBelow(d / "root", c.rel, 0644);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().Text(), d / c.path + ": invalid argument") << c.rel;
  }
  EXPECT_EQ(Slurp(d / "root/plain"), "x");
  // Without owner write permission: the read-only attribute.
  auto ro = File::CreateBelow(d / "root", "ro", 0555);
  ASSERT_TRUE(ro);
  ASSERT_TRUE(ro->Close());
  EXPECT_NE(attributes(d / "root/ro") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(attributes(d / "root/a/b/c") & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(ReplacingFile, RefusesAReadOnlyFileAndWritesADeviceDirectly) {
  TempFolder d;
  d.Put("ro.kxp", "old");
  setReadOnly(d / "ro.kxp");
  auto ro = ReplacingFile::Create(d / "ro.kxp");
  ASSERT_FALSE(ro);
  EXPECT_EQ(ro.error().Text(), d / "ro.kxp: " + WinErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Slurp(d / "ro.kxp"), "old");

  auto dev = ReplacingFile::Create("NUL");
  ASSERT_TRUE(dev) << dev.error().Text();
  EXPECT_EQ(dev->TempPath(), "");
  ASSERT_TRUE(dev->Out().Write(std::span<const char>("gone", 4)));
  EXPECT_TRUE(dev->Commit());

  // A hidden file stays hidden when it is replaced.
  d.Put("hidden.kxp", "old");
  ASSERT_TRUE(::SetFileAttributesW(Widen(d / "hidden.kxp").c_str(), FILE_ATTRIBUTE_HIDDEN));
  auto hidden = ReplacingFile::Create(d / "hidden.kxp");
  ASSERT_TRUE(hidden);
  ASSERT_TRUE(hidden->Out().Write(std::span<const char>("new", 3)));
  ASSERT_TRUE(hidden->Commit());
  EXPECT_EQ(Slurp(d / "hidden.kxp"), "new");
  EXPECT_NE(attributes(d / "hidden.kxp") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST(Paths, BeyondMaxPath) {
  TempFolder d;
  std::string path = d.path();
  while (path.size() < 400) {
    path += "\\folder-with-a-long-name";
    ASSERT_TRUE(MakeDir(path)) << path.size();
  }
  auto f = File::CreateBelow(path, "f", 0644);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Write(std::span<const char>("deep", 4)));
  ASSERT_TRUE(f->Close());
  const std::string file = path + "\\f";
  EXPECT_EQ(ReadFileUpTo(file, 10).value(), "deep");
  EXPECT_EQ(Stat(file).value().size, 4u);
  // Cleaned on the way: "." and doubled separators.
  EXPECT_EQ(Stat(path + "\\.\\\\f").value().size, 4u);
  EXPECT_TRUE(RemoveAll(d / "folder-with-a-long-name"));
  EXPECT_FALSE(Exists(d / "folder-with-a-long-name"));
}

TEST(RealPath, DriveFormWithTheStoredCase) {
  TempFolder d;
  d.Put("Mixed/File.txt");
  const std::string real = RealPath(d / "Mixed/File.txt").value();
  EXPECT_FALSE(real.starts_with("\\\\?\\")) << real;
  EXPECT_TRUE(IsAbsPath(real)) << real;
  EXPECT_TRUE(real.ends_with("\\Mixed\\File.txt")) << real;
  // Another spelling of the same file gives the same answer.
  EXPECT_EQ(RealPath(d.path() + "/mixed/./FILE.TXT").value(), real);
  EXPECT_EQ(RealPath(d / "none").error().Text(), d / "none: " + WinErrorText(ERROR_FILE_NOT_FOUND));
}

TEST(AbsPath, DrivesAndRoots) {
  EXPECT_EQ(AbsPath("C:\\a\\..\\b\\.\\c\\").value(), "C:\\b\\c");
  EXPECT_EQ(AbsPath("c:/x//y").value(), "c:\\x\\y");
  const std::string cwd = AbsPath(".").value();
  ASSERT_GE(cwd.size(), 3u);
  // A rooted path without a drive is on the working folder's drive.
  EXPECT_EQ(AbsPath("\\x").value(), cwd.substr(0, 2) + "\\x");
}

TEST(TempDir, WithoutTheFinalBackslashButARootKeepsIt) {
  TempFolder d;
  {
    const fstest::TempDirEnv env(d.path() + "\\");
    EXPECT_EQ(TempDir(), d.path());
  }
  const fstest::TempDirEnv env("C:\\");
  EXPECT_EQ(TempDir(), "C:\\");
}

}  // namespace
}  // namespace platform
