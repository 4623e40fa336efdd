// The file layer on every system; links, FIFOs, permission bits and other
// POSIX-only cases are in fs_posix_test.cpp, Windows-only ones in
// fs_win32_test.cpp.

#include "internal/platform/os/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "internal/platform/os/fs_testing.h"
#include "internal/platform/os/path.h"

namespace platform {
namespace {

using fstest::Exists;
using fstest::Native;
using fstest::Slurp;
using fstest::TempFolder;
using fstest::Why;

const char* typeName(FileType t) {
  switch (t) {
    case FileType::Regular: return "file";
    case FileType::Directory: return "dir";
    case FileType::Symlink: return "link";
    case FileType::Other: return "other";
  }
  return "?";
}

TEST(Walk, OrderAndSkip) {
  TempFolder d;
  d.Put("root/b");
  d.Put("root/a/z");
  d.Put("root/a/y/x");
  d.Put("root/Z");  // capitals sort first, byte-wise
  d.Put("root/a.txt");
  d.Put("root/skip/inner");
  d.Put("root/\xc3\xa4");              // a non-ASCII name sorts after ASCII bytes
  d.Put("root/\xf0\x9f\x98\x80.txt");  // beyond the BMP: a surrogate pair in UTF-16
  std::string got;
  auto st = Walk(d / "root", [&](const WalkEntry& e) -> Result<WalkStep> {
    EXPECT_TRUE(e.info) << e.path;
    EXPECT_EQ(e.path, e.rel == "." ? d / "root" : d / ("root/" + e.rel));
    got += e.rel + ":" + typeName(e.info->type) + " ";
    return e.rel == "skip" ? WalkStep::SkipDir : WalkStep::Continue;
  });
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(got,
            ".:dir Z:file a:dir a/y:dir a/y/x:file a/z:file a.txt:file b:file skip:dir \xc3\xa4:file "
            "\xf0\x9f\x98\x80.txt:file ");
}

TEST(Walk, StopsOnErrorAndReportsAMissingRoot) {
  TempFolder d;
  d.Put("real/one");
  d.Put("real/two");
  std::vector<std::string> seen;
  auto st = Walk(d / "real", [&](const WalkEntry& e) -> Result<WalkStep> {
    seen.push_back(e.rel);
    if (e.rel == "one") return Fail("stop here");
    return WalkStep::Continue;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "stop here");
  EXPECT_EQ(seen, (std::vector<std::string>{".", "one"}));

  st = Walk(d / "nothing", [&](const WalkEntry& e) -> Result<WalkStep> {
    if (!e.info) return Fail(e.info.error());
    return WalkStep::Continue;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), d / "nothing" + ": " + Why().notFound);
  EXPECT_TRUE(IsNotExist(st.error()));
}

TEST(Walk, ReportsAnUnreadableFolderAfterItself) {
  // The folder vanishes after it was reported and before it is read, which
  // fails its reading as no permission would (and works as root too).
  TempFolder d;
  d.Put("root/gone/f");
  d.Put("root/later");
  std::vector<std::string> seen;
  auto st = Walk(d / "root", [&](const WalkEntry& e) -> Result<WalkStep> {
    seen.push_back(e.rel + (e.info ? "" : " " + e.info.error().Text()));
    if (e.rel == "gone" && e.info) {
      EXPECT_TRUE(RemoveAll(e.path));
    }
    return WalkStep::Continue;
  });
  ASSERT_TRUE(st);
  EXPECT_EQ(seen, (std::vector<std::string>{".", "gone", "gone " + d / "root/gone" + ": " + Why().notFound, "later"}));
}

TEST(MakeTempDir, UniqueInTheTemporaryFolder) {
  TempFolder base;
  Result<std::string> a, b;
  {
    const fstest::TempDirEnv env(base.path());
    EXPECT_EQ(TempDir(), base.path());
    a = MakeTempDir("kxplugin");
    b = MakeTempDir("kxplugin");
  }
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  const std::string start = base / "kxplugin";
  ASSERT_EQ(a->substr(0, start.size()), start);
#ifdef _WIN32
  // A random number, as Go's os.MkdirTemp names it.
  const std::string number = a->substr(start.size());
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
#else
  EXPECT_EQ(a->size(), start.size() + 6);
#endif
  EXPECT_EQ(Stat(*a).value().type, FileType::Directory);

  const fstest::TempDirEnv env(base / "no-such-dir");
  auto missing = MakeTempDir("kxplugin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), base / "no-such-dir" + ": " + Why().pathNotFound);
}

TEST(RemoveAll, RemovesTreesFilesAndReadOnlyEntries) {
  TempFolder d;
  d.Put("tree/a/b/c");
  d.Put("tree/f");
  d.Put("tree/ro/locked");
  namespace fs = std::filesystem;
  // Read-only entries go too (on Windows by clearing the attribute first).
  fs::permissions(fstest::FsPath(d / "tree/ro/locked"), fs::perms::owner_read, fs::perm_options::replace);
  fs::permissions(fstest::FsPath(d / "tree/f"), fs::perms::owner_read, fs::perm_options::replace);
  ASSERT_TRUE(RemoveAll(d / "tree"));
  EXPECT_FALSE(Exists(d / "tree"));
  EXPECT_TRUE(RemoveAll(d / "tree"));  // gone already: fine
  EXPECT_TRUE(RemoveAll(d / "no/such/folder"));
  d.Put("single");
  EXPECT_TRUE(RemoveAll(d / "single"));
  EXPECT_FALSE(Exists(d / "single"));
  EXPECT_TRUE(RemoveAll(""));
}

TEST(RemoveAll, FoldersNestedDeeperThanPathsReach) {
  // An unpacked package may nest folders as deep as a 64 KiB name allows
  // (some 30,000), beyond the length of a path, and its temporary folder
  // must still go. On POSIX systems a low descriptor limit makes a smaller
  // depth show it on any machine; on Windows a path beyond MAX_PATH does
  // (and Wine walks every level of a deep tree again, so more would be slow).
#ifdef _WIN32
  constexpr int kDepth = 200;
#else
  constexpr int kDepth = 2000;
#endif
  TempFolder d;
  std::string rel;
  for (int i = 0; i < kDepth; ++i) rel += "a/";
  d.Put("tree/b/c");
  ASSERT_TRUE(File::CreateBelow(d / "tree", rel + "f", 0644));
  Status st;
  {
#ifndef _WIN32
    fstest::FdLimit limit(256);
#endif
    st = RemoveAll(d / "tree");
  }
  ASSERT_TRUE(st) << st.error().Text().substr(0, 300);
  EXPECT_FALSE(Exists(d / "tree"));
}

TEST(File, CreateBelowCreatesOnlyNewFiles) {
  TempFolder d;
  d.Put("root/existing");
  d.Put("root/plain");
  struct Case {
    std::string rel;
    std::string error;  // empty: created; else the path below d and the reason
  } cases[] = {
      {"new", ""},
      {"sub/deeper/new", ""},
      {"sub/deeper/new2", ""},  // existing folders are fine
      {"existing", "/root/existing: " + Why().exists},
      {"plain/below", "/root/plain: " + Why().notDir},
      {"a/../b", "/root/a/..: " + Why().invalid},
      {"./b", "/root/.: " + Why().invalid},
      {"a//b", "/root/a/: " + Why().invalid},
  };
  for (const auto& c : cases) {
    auto f = File::CreateBelow(d / "root", c.rel, 0755);
    if (c.error.empty()) {
      ASSERT_TRUE(f) << c.rel << ": " << f.error().Text();
      ASSERT_TRUE(f->Write(std::span<const char>("data", 4)));
      ASSERT_TRUE(f->Close());
      EXPECT_EQ(Slurp(d / ("root/" + c.rel)), "data");
    } else {
      ASSERT_FALSE(f) << c.rel;
      EXPECT_EQ(f.error().Text(), d.path() + Native(c.error)) << c.rel;
    }
  }
  EXPECT_FALSE(Exists(d / "b"));
  // Without owner write permission the file is read-only, yet written.
  auto ro = File::CreateBelow(d / "root", "ro", 0444);
  ASSERT_TRUE(ro);
  ASSERT_TRUE(ro->Write(std::span<const char>("r", 1)));
  ASSERT_TRUE(ro->Close());
  EXPECT_EQ(Stat(d / "root/ro").value().mode & 0222, 0u);
  EXPECT_EQ(Slurp(d / "root/ro"), "r");
}

TEST(File, OpenReadReadsRegularFilesOnly) {
  TempFolder d;
  d.Put("f", "content");
  d.Put("dir/x");
  auto f = File::OpenRead(d / "f");
  ASSERT_TRUE(f);
  char buf[16];
  auto n = f->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "content");
  // Positional reads leave the position alone.
  auto at = f->ReadAt(std::span<char>(buf, 3), 2);
  ASSERT_TRUE(at);
  EXPECT_EQ(std::string(buf, *at), "nte");
  EXPECT_EQ(f->ReadAt(buf, 7).value(), 0u);
  EXPECT_EQ(f->Read(buf).value(), 0u);
  EXPECT_EQ(f->Info().value().size, 7u);
  struct Case {
    const char* rel;
    std::string reason;
  } cases[] = {
      {"dir", Why().isDir},
      {"missing", Why().notFound},
  };
  for (const auto& c : cases) {
    auto r = File::OpenRead(d / c.rel);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().Text(), d / c.rel + ": " + c.reason);
  }
  // OpenAny opens a folder for Info to tell, and knows a missing file.
  EXPECT_EQ(File::OpenAny(d / "dir").value().Info().value().type, FileType::Directory);
  EXPECT_TRUE(IsNotExist(File::OpenAny(d / "missing").error()));
}

TEST(ReadFileUpTo, ReadsRegularFilesOnlyAndStopsPastTheLimit) {
  TempFolder d;
  d.Put("f", "0123456789");
  d.Put("dir/x");
  struct Case {
    const char* rel;
    size_t limit;
    std::string want;  // the content, or the reason of the failure
    bool ok;
  } cases[] = {
      {"f", 100, "0123456789", true},
      {"f", 4, "01234", true},  // one byte past the limit tells the caller it is too big
      {"dir", 100, Why().isDir, false},
      {"missing", 100, Why().notFound, false},
  };
  for (const auto& c : cases) {
    auto r = ReadFileUpTo(d / c.rel, c.limit);
    ASSERT_EQ(r.has_value(), c.ok) << c.rel;
    EXPECT_EQ(c.ok ? *r : r.error().Text(), c.ok ? c.want : d / c.rel + ": " + c.want) << c.rel;
  }
}

// Everything below `dir` but "." itself, names separated by spaces.
std::string listing(const std::string& dir) {
  std::string names;
  (void)Walk(dir, [&](const WalkEntry& e) -> Result<WalkStep> {
    if (e.rel != ".") names += e.rel + " ";
    return WalkStep::Continue;
  });
  return names;
}

TEST(ReplacingFile, ReplacesOnlyWhenCommitted) {
  TempFolder d;
  d.Put("out.kxp", "old");
  {
    auto r = ReplacingFile::Create(d / "out.kxp");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->TempPath().substr(0, d.path().size() + 10), d / ".out.kxp.");
    ASSERT_TRUE(r->Out().Write(std::span<const char>("new", 3)));
    EXPECT_EQ(Slurp(d / "out.kxp"), "old");
  }  // not committed
  EXPECT_EQ(Slurp(d / "out.kxp"), "old");
  EXPECT_EQ(listing(d.path()), "out.kxp ");

  auto r = ReplacingFile::Create(d / "out.kxp");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Out().Write(std::span<const char>("new", 3)));
  ASSERT_TRUE(r->Commit());
  EXPECT_EQ(Slurp(d / "out.kxp"), "new");
  EXPECT_EQ(listing(d.path()), "out.kxp ");
  EXPECT_FALSE(r->Commit());  // once only

  // A relative target lands in the working directory's folder.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(fstest::FsPath(d.path()));
  auto rel = ReplacingFile::Create("rel.kxp");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->TempPath().substr(0, 9), ".rel.kxp.");
  EXPECT_TRUE(rel->Commit());
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(Exists(d / "rel.kxp"));

  d.Put("dir/x");
  auto dir = ReplacingFile::Create(d / "dir");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), d / "dir: " + Why().isDir);
  struct Bad {
    std::string target, error;
  } bad[] = {
      {d / "missing/out.kxp", d / "missing/out.kxp: " + Why().pathNotFound},
      {"", ": " + Why().notFound},
      {std::string("x\0y", 3), std::string("x\0y: ", 5) + Why().invalid},
  };
  for (const auto& b : bad) {
    auto f = ReplacingFile::Create(b.target);
    ASSERT_FALSE(f) << b.target;
    EXPECT_EQ(f.error().Text(), b.error);
  }
}

TEST(ReplacingFile, FailedRenameLeavesNothing) {
  TempFolder d;
  auto r = ReplacingFile::Create(d / "target");
  ASSERT_TRUE(r);
  const std::string temp = r->TempPath();
  d.Put("target/inside");  // a folder appears in the target's place meanwhile
  auto st = r->Commit();
  ASSERT_FALSE(st);
#ifdef _WIN32
  EXPECT_EQ(st.error().Text(), d / "target: " + WinErrorText(ERROR_ACCESS_DENIED));
#else
  EXPECT_EQ(st.error().Text(), d / "target: Is a directory");
#endif
  EXPECT_FALSE(Exists(temp));
  EXPECT_TRUE(Exists(d / "target/inside"));
}

TEST(ReplacingFile, RemoveUnfinishedReplacementsLeavesCommittedFiles) {
  TempFolder d;
  {
    auto a = ReplacingFile::Create(d / "a.kxp");
    auto b = ReplacingFile::Create(d / "b.kxp");
    auto c = ReplacingFile::Create(d / "c.kxp");
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(a->Out().Write(std::span<const char>("a", 1)));
    ASSERT_TRUE(c->Commit());
    RemoveUnfinishedReplacements();  // while a and b are still open
    EXPECT_TRUE(Exists(d / "c.kxp"));
  }
  EXPECT_EQ(listing(d.path()), "c.kxp ");
}

TEST(Stat, IdentityAndPathsWithANul) {
  TempFolder d;
  d.Put("f");
  d.Put("g");
  std::filesystem::create_hard_link(fstest::FsPath(d / "f"), fstest::FsPath(d / "hard"));
  const FileInfo f = Stat(d / "f").value();
  EXPECT_EQ(f.type, FileType::Regular);
  EXPECT_EQ(f.size, 1u);
  EXPECT_TRUE(SameFile(f, Stat(d / "hard").value()));
  EXPECT_TRUE(SameFile(f, Lstat(d / "f").value()));
  EXPECT_FALSE(SameFile(f, Stat(d / "g").value()));
  // "f\0x" is no name for "f": the system would stop reading at the NUL.
  const std::string nul = d / std::string("f\0x", 3);
  const std::string want = nul + ": " + Why().invalid;
  EXPECT_EQ(Stat(nul).error().Text(), want);
  EXPECT_EQ(Lstat(nul).error().Text(), want);
  EXPECT_EQ(RealPath(nul).error().Text(), want);
  EXPECT_EQ(ReadFileUpTo(nul, 10).error().Text(), want);
  EXPECT_EQ(File::OpenRead(nul).error().Text(), want);
  EXPECT_EQ(RemoveAll(nul).error().Text(), want);
  EXPECT_EQ(MakeDir(nul).error().Text(), want);
  EXPECT_TRUE(Exists(d / "f"));
  EXPECT_TRUE(IsNotExist(Stat(d / "missing").error()));
  EXPECT_FALSE(IsNotExist(Stat(nul).error()));
}

TEST(AbsPath, JoinsTheWorkingFolderWithoutResolving) {
  const std::string cwd = reinterpret_cast<const char*>(std::filesystem::current_path().u8string().c_str());
  EXPECT_EQ(AbsPath("x/../y").value(), JoinPath(cwd, "y"));
  EXPECT_EQ(AbsPath("").value(), CleanPath(cwd));
  EXPECT_EQ(AbsPath(cwd + "/a/./b/..").value(), JoinPath(cwd, "a"));
}

}  // namespace
}  // namespace platform
