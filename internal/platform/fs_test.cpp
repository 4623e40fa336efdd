/*
 * Runs the file layer against real files, links and FIFOs in a fresh temporary folder per test and
 * compares results and exact error texts. A test lays out its tree with Put and Link, calls the
 * function under test, then looks at the disk through the helpers of fstest, which use streams and
 * system calls directly and so do not depend on the code being tested. Some tests change state of
 * the whole process, such as TMPDIR, the working directory or the descriptor limit, and put it
 * back for the tests that follow; the one that gives up root's rights does so in a child process.
 */
#include "internal/platform/fs.h"

#include "internal/platform/fs_testing.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace platform {
namespace {

// Owns one temporary folder for the length of a test. If the folder cannot be made, value() throws
// and the test fails before it touches any path. The destructor also runs when an ASSERT leaves
// the test early, so the tree is cleaned up on failure too.
class TempFolder {
 public:
  TempFolder() : path_(MakeTempDir("kxfstest").value()) {}
  ~TempFolder() { (void)RemoveAll(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes path/rel, creating its folders.
  void Put(const std::string& rel, const std::string& content = "x") const { fstest::Put(path_, rel, content); }
  // The target is stored in the link as given, so a relative one is resolved from the folder that
  // holds the link: "b" in root/filelink means root/b. A failing ASSERT here leaves only this
  // helper, not the calling test.
  void Link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), (path_ + "/" + rel).c_str()), 0);
  }

 private:
  std::string path_;
};

using fstest::Exists;
using fstest::Slurp;

// The switch has no default, so a compiler can warn when FileType gains a value; "?" is left for a
// number outside the enumeration.
const char* typeName(FileType t) {
  switch (t) {
    case FileType::Regular: return "file";
    case FileType::Directory: return "dir";
    case FileType::Symlink: return "link";
    case FileType::Other: return "other";
  }
  return "?";
}

TEST(Walk, OrderSkipAndLinks) {
  TempFolder d;
  d.Put("root/b");
  d.Put("root/a/z");
  d.Put("root/a/y/x");
  d.Put("root/B");
  d.Put("root/a.txt");
  d.Put("root/skip/inner");
  d.Put("root/\xc3\xa4");  // a non-ASCII name sorts after ASCII bytes
  d.Put("outside/secret");
  d.Link(d / "outside", "root/dirlink");
  d.Link("b", "root/filelink");
  std::string got;
  auto st = Walk(d / "root", [&](const WalkEntry& e) -> Result<WalkStep> {
    EXPECT_TRUE(e.info) << e.path;
    EXPECT_EQ(e.path, e.rel == "." ? d / "root" : d / "root/" + e.rel);
    got += e.rel + ":" + typeName(e.info->type) + " ";
    // SkipDir is returned after the folder itself was recorded, so "skip" is listed while
    // skip/inner is not.
    return e.rel == "skip" ? WalkStep::SkipDir : WalkStep::Continue;
  });
  ASSERT_TRUE(st) << st.error().Text();
  // Names are compared within one folder, not as whole paths. 'B' (0x42) comes before 'a' (0x61),
  // and a/y and a/z come before a.txt because the folder "a" is finished first; sorting whole
  // paths would put a.txt ahead of them, as '.' (0x2e) is less than '/' (0x2f). Nothing from
  // "outside" shows up behind dirlink.
  EXPECT_EQ(got,
            ".:dir B:file a:dir a/y:dir a/y/x:file a/z:file a.txt:file b:file dirlink:link filelink:link "
            "skip:dir \xc3\xa4:file ");
}

TEST(Walk, FollowsALinkAsRootAndStopsOnError) {
  TempFolder d;
  d.Put("real/one");
  d.Put("real/two");
  d.Link(d / "real", "link");
  std::vector<std::string> seen;
  auto st = Walk(d / "link", [&](const WalkEntry& e) -> Result<WalkStep> {
    seen.push_back(e.rel);
    // "one" sorts before "two", so failing here proves that the walk ends at once: "two" must not
    // be in the list.
    if (e.rel == "one") return Fail("stop here");
    return WalkStep::Continue;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "stop here");
  EXPECT_EQ(seen, (std::vector<std::string>{".", "one"}));

  std::string missing;
  // A missing root reaches the visitor as an entry whose info holds the error. Handing that error
  // back makes it the result of the walk.
  st = Walk(d / "nothing", [&](const WalkEntry& e) -> Result<WalkStep> {
    if (!e.info) return Fail(e.info.error());
    return WalkStep::Continue;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), d / "nothing" + ": No such file or directory");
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
    // The folder is reported twice, first with its status and then with the reading error. Testing
    // e.info limits the removal to the first report.
    if (e.rel == "gone" && e.info) {
      EXPECT_TRUE(RemoveAll(e.path));
    }
    return WalkStep::Continue;
  });
  // The visitor answered the failed entry with Continue, so the walk goes on to "later" and
  // succeeds as a whole.
  ASSERT_TRUE(st);
  EXPECT_EQ(seen, (std::vector<std::string>{".", "gone", "gone " + d / "root/gone" + ": No such file or directory", "later"}));
}

TEST(MakeTempDir, PrivateAndUnique) {
  TempFolder base;
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", base.path().c_str(), 1);
  auto a = MakeTempDir("kxplugin");
  auto b = MakeTempDir("kxplugin");
  // TMPDIR is restored before the first ASSERT, since a failing one would leave the test with the
  // variable still pointing into a folder about to be removed.
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The 9 counts the slash and the eight letters of the prefix; the full length below adds six
  // random characters.
  EXPECT_EQ(a->substr(0, base.path().size() + 9), base.path() + "/kxplugin");
  EXPECT_EQ(a->size(), base.path().size() + 1 + 8 + 6);
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RemoveAll, RemovesLinksNotTheirTargets) {
  TempFolder d;
  d.Put("victim/keep");
  d.Put("tree/a/b/c");
  d.Put("tree/f");
  // A removal that followed this link would empty the victim folder, which the check of
  // victim/keep would show.
  d.Link(d / "victim", "tree/a/link");
  d.Link(d / "victim/keep", "tree/filelink");
  ASSERT_TRUE(RemoveAll(d / "tree"));
  EXPECT_FALSE(Exists(d / "tree"));
  EXPECT_EQ(Slurp(d / "victim/keep"), "x");
  EXPECT_TRUE(RemoveAll(d / "tree"));  // gone already: fine
  d.Put("single");
  EXPECT_TRUE(RemoveAll(d / "single"));
  EXPECT_FALSE(Exists(d / "single"));
}

TEST(RemoveAll, FoldersNestedDeeperThanTheDescriptorLimit) {
  // An unpacked package may nest folders as deep as a 64 KiB name allows
  // (some 30,000), and its temporary folder must still go. A low descriptor
  // limit makes a smaller depth show it on any machine.
  TempFolder d;
  std::string rel;
  // 2000 levels against a limit of 256 descriptors: a removal that kept one descriptor open per
  // level would run out long before the bottom.
  for (int i = 0; i < 2000; ++i) rel += "a/";
  d.Put("tree/b/c");
  ASSERT_TRUE(File::CreateBelow(d / "tree", rel + "f", 0644));
  Status st;
  {
    // The limit is confined to this block, so the assertions and the final cleanup run with the
    // old one.
    fstest::FdLimit limit(256);
    st = RemoveAll(d / "tree");
  }
  // The path in the error can be some 4000 bytes long, so only its start is printed.
  ASSERT_TRUE(st) << st.error().Text().substr(0, 300);
  EXPECT_FALSE(Exists(d / "tree"));
}

TEST(File, CreateBelowStaysBelow) {
  TempFolder d;
  d.Put("outside/x");
  d.Put("root/existing");
  d.Put("root/plain");
  d.Link(d / "outside", "root/dirlink");
  d.Link(d / "outside/x", "root/filelink");
  struct Case {
    std::string rel;
    std::string error;  // empty: created
  } cases[] = {
      {"new", ""},
      {"sub/deeper/new", ""},
      {"sub/deeper/new2", ""},  // existing folders are fine
      {"existing", "/root/existing: File exists"},
      {"filelink", "/root/filelink: File exists"},
      {"dirlink/evil", "/root/dirlink: Not a directory"},
      {"plain/below", "/root/plain: Not a directory"},
      {"a/../b", "/root/a/..: Invalid argument"},
      {"./b", "/root/.: Invalid argument"},
      {"a//b", "/root/a/: Invalid argument"},
  };
  // The expected error is what follows the temporary folder's path, and it names the component
  // that failed, not the whole request: "dirlink/evil" fails at /root/dirlink, and the empty
  // component in "a//b" gives "/root/a/".
  for (const auto& c : cases) {
    auto f = File::CreateBelow(d / "root", c.rel, 0755);
    if (c.error.empty()) {
      ASSERT_TRUE(f) << c.rel << ": " << f.error().Text();
      ASSERT_TRUE(f->Write(std::span<const char>("data", 4)));
      ASSERT_TRUE(f->Close());
      EXPECT_EQ(Slurp(d / "root/" + c.rel), "data");
    } else {
      ASSERT_FALSE(f) << c.rel;
      EXPECT_EQ(f.error().Text(), d.path() + c.error) << c.rel;
    }
  }
  // Following root/filelink would have replaced this content with "data".
  EXPECT_EQ(Slurp(d / "outside/x"), "x");
  EXPECT_FALSE(Exists(d / "outside/evil"));
  struct stat st {};
  ASSERT_EQ(::stat((d / "root/sub/deeper").c_str(), &st), 0);
  // The mask can only be read by setting it, so the lambda sets 0 and puts the old value back at
  // once. With a mask of 022 the expected bits stay 0755, with 077 they become 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

TEST(File, OpenReadRefusesWhatIsNoFile) {
  TempFolder d;
  d.Put("f", "content");
  d.Put("dir/x");
  d.Link("f", "link");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  auto f = File::OpenRead(d / "f");
  ASSERT_TRUE(f);
  char buf[16];
  auto n = f->Read(buf);
  ASSERT_TRUE(n);
  // Read adds no terminating NUL, so the string is built from the returned count.
  EXPECT_EQ(std::string(buf, *n), "content");
  struct Case {
    const char* rel;
    const char* reason;
  } cases[] = {
      {"link", "Too many levels of symbolic links"},
      {"dir", "Is a directory"},
      {"fifo", "Invalid argument"},  // and it does not block
      {"missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = File::OpenRead(d / c.rel);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().Text(), d / c.rel + ": " + c.reason);
  }
}

TEST(ReadFileUpTo, FollowsLinksReadsRegularFilesOnlyAndStopsPastTheLimit) {
  TempFolder d;
  d.Put("f", "0123456789");
  d.Put("dir/x");
  d.Link("f", "link");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  struct Case {
    const char* rel;
    size_t limit;
    const char* want;  // the content, or the reason of the failure
    bool ok;
  } cases[] = {
      {"f", 100, "0123456789", true},
      {"link", 100, "0123456789", true},
      {"f", 4, "01234", true},  // one byte past the limit tells the caller it is too big
      {"dir", 100, "Is a directory", false},
      {"fifo", 100, "Invalid argument", false},  // and it does not block
      {"missing", 100, "No such file or directory", false},
  };
  for (const auto& c : cases) {
    auto r = ReadFileUpTo(d / c.rel, c.limit);
    ASSERT_EQ(r.has_value(), c.ok) << c.rel;
    // On success the content is compared, otherwise the path and the reason. The conditional
    // evaluates only the chosen side, so error() is not called on a result that holds a value.
    EXPECT_EQ(c.ok ? *r : r.error().Text(), c.ok ? std::string(c.want) : d / c.rel + ": " + c.want) << c.rel;
  }
}

TEST(ReplacingFile, ReplacesOnlyWhenCommitted) {
  TempFolder d;
  d.Put("out.kxp", "old");
  // Lists what lies below the folder, hidden names included, so a temporary file left behind would
  // appear beside "out.kxp".
  const auto listing = [&] {
    std::string names;
    (void)Walk(d.path(), [&](const WalkEntry& e) -> Result<WalkStep> {
      if (e.rel != ".") names += e.rel + " ";
      return WalkStep::Continue;
    });
    return names;
  };
  {
    auto r = ReplacingFile::Create(d / "out.kxp");
    ASSERT_TRUE(r) << r.error().Text();
    // The 10 counts the slash and the nine characters of ".out.kxp."; the random part after it is
    // not compared.
    EXPECT_EQ(r->TempPath().substr(0, d.path().size() + 10), d / ".out.kxp.");
    ASSERT_TRUE(r->Out().Write(std::span<const char>("new", 3)));
    EXPECT_EQ(Slurp(d / "out.kxp"), "old");
  }  // not committed
  EXPECT_EQ(Slurp(d / "out.kxp"), "old");
  EXPECT_EQ(listing(), "out.kxp ");

  auto r = ReplacingFile::Create(d / "out.kxp");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Out().Write(std::span<const char>("new", 3)));
  ASSERT_TRUE(r->Commit());
  EXPECT_EQ(Slurp(d / "out.kxp"), "new");
  EXPECT_EQ(listing(), "out.kxp ");

  // A relative target lands in the working directory's folder.
  const std::string cwd = AbsPath(".").value();
  ASSERT_EQ(::chdir(d.path().c_str()), 0);
  auto rel = ReplacingFile::Create("rel.kxp");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->TempPath().substr(0, 9), ".rel.kxp.");
  EXPECT_TRUE(rel->Commit());
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_TRUE(Exists(d / "rel.kxp"));

  d.Put("dir/x");
  auto dir = ReplacingFile::Create(d / "dir");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), d / "dir: Is a directory");
  auto nofolder = ReplacingFile::Create(d / "missing/out.kxp");
  ASSERT_FALSE(nofolder);
  // The hidden file is what could not be created, yet the error names the target that the caller
  // passed.
  EXPECT_EQ(nofolder.error().Text(), d / "missing/out.kxp: No such file or directory");
}

TEST(ReplacingFile, FailedRenameLeavesNothing) {
  TempFolder d;
  auto r = ReplacingFile::Create(d / "target");
  ASSERT_TRUE(r);
  const std::string temp = r->TempPath();
  // Create found nothing at this path, so only the rename in Commit can run into the folder.
  d.Put("target/inside");  // a folder appears in the target's place meanwhile
  auto st = r->Commit();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), d / "target: Is a directory");
  EXPECT_FALSE(Exists(temp));
  EXPECT_TRUE(Exists(d / "target/inside"));
}

// Where and how Create writes: as writing through the path would.
TEST(ReplacingFile, WritesWhatThePathLeadsTo) {
  TempFolder d;
  d.Put("pkgs/real.kxp", "old");
  d.Put("dir/x");
  d.Link("pkgs/real.kxp", "link.kxp");
  d.Link("link.kxp", "chain.kxp");
  d.Link("pkgs/new.kxp", "dangling.kxp");
  d.Link("dir", "dirlink");
  // This link points to itself, so resolving it can never end at a file.
  d.Link("loop", "loop");
  ASSERT_EQ(::chmod((d / "pkgs/real.kxp").c_str(), 0640), 0);
  // Performs a whole replacement and returns the temporary path that was used, which is empty when
  // the target was written directly.
  const auto write = [](const std::string& target, const std::string& content) -> Result<std::string> {
    auto r = ReplacingFile::Create(target);
    if (!r) return Fail(r.error());
    std::string temp = r->TempPath();
    if (auto st = r->Out().Write(content); !st) return Fail(st.error());
    if (auto st = r->Commit(); !st) return Fail(st.error());
    return temp;
  };
  struct Case {
    const char* target;
    const char* file;  // where the content lands
  } cases[] = {
      {"link.kxp", "pkgs/real.kxp"},
      {"chain.kxp", "pkgs/real.kxp"},
      {"dangling.kxp", "pkgs/new.kxp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The content is the link's own name, which tells the writes apart: real.kxp first reads
    // "link.kxp", then "chain.kxp".
    auto temp = write(d / c.target, c.target);
    ASSERT_TRUE(temp) << temp.error().Text();
    EXPECT_TRUE(temp->starts_with(d / "pkgs/.")) << *temp;  // beside the file, so the rename stays atomic
    EXPECT_EQ(Slurp(d / c.file), c.target);
    // The link must survive; renaming over the link itself would have turned it into a regular
    // file.
    EXPECT_EQ(Lstat(d / c.target).value().type, FileType::Symlink);
  }
  // An existing file keeps its permission bits, whatever the mask.
  EXPECT_EQ(Stat(d / "pkgs/real.kxp").value().mode, 0640u);

  // A FIFO is written directly: its reader gets the content, and it stays.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  std::string got;
  // Opening a FIFO for writing waits for a reader, so the reading runs in a second thread. `got`
  // is looked at only after join, when that thread no longer writes it.
  std::thread reader([&] { got = Slurp(d / "fifo"); });
  auto temp = write(d / "fifo", "through the pipe");
  reader.join();
  ASSERT_TRUE(temp) << temp.error().Text();
  EXPECT_EQ(*temp, "");
  EXPECT_EQ(got, "through the pipe");
  EXPECT_EQ(Lstat(d / "fifo").value().type, FileType::Other);

  // Strings with a NUL inside need explicit lengths, or they would end at it: "x\0y" has 3
  // characters, and ": Invalid argument" adds 18 to make 21.
  struct Bad {
    std::string target, error;
  } bad[] = {
      {d / "dirlink", d / "dirlink: Is a directory"},
      {d / "loop", d / "loop: Too many levels of symbolic links"},
      {"", ": No such file or directory"},
      {std::string("x\0y", 3), std::string("x\0y: Invalid argument", 21)},
  };
  for (const auto& b : bad) {
    auto r = ReplacingFile::Create(b.target);
    ASSERT_FALSE(r) << b.target;
    EXPECT_EQ(r.error().Text(), b.error);
  }
}

// Refusals that root never meets: run as an unprivileged user.
TEST(ReplacingFile, RefusesWhatAPlainCreateWouldRefuse) {
  // In this style the child starts the test program afresh instead of continuing from a bare fork,
  // which is the sounder choice once threads have been used in the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child only, so giving up root's rights does not affect other tests. The exit code
  // tells which step failed: 2 dropping rights, 3 the setup, 4 the read-only file, 5 writing in
  // place, 6 the final contents.
  const auto check = [] {
    // The group goes first, because after setuid the process may no longer change it. The folder
    // is made afterwards, so it belongs to the unprivileged user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    const std::string dir = MakeTempDir("kxfsnobody").value();
    fstest::Put(dir, "ro.kxp", "old");
    fstest::Put(dir, "locked/rw.kxp", "old");
    if (::chmod((dir + "/ro.kxp").c_str(), 0444) != 0) std::_Exit(3);
    // Mode 0555 forbids adding and removing names in the folder, so it has to be lifted again
    // before the cleanup at the end.
    if (::chmod((dir + "/locked").c_str(), 0555) != 0) std::_Exit(3);
    // The folder is writable, so a rename over the file would succeed; the refusal has to come
    // from the file's own mode 0444.
    auto ro = ReplacingFile::Create(dir + "/ro.kxp");
    if (ro || ro.error().Text() != dir + "/ro.kxp: Permission denied") std::_Exit(4);
    // A writable file in a folder that takes no new files: written in place.
    auto rw = ReplacingFile::Create(dir + "/locked/rw.kxp");
    if (!rw || !rw->TempPath().empty() || !rw->Out().Write(std::string("new")) || !rw->Commit()) std::_Exit(5);
    if (fstest::Slurp(dir + "/locked/rw.kxp") != "new" || fstest::Slurp(dir + "/ro.kxp") != "old") std::_Exit(6);
    ::chmod((dir + "/locked").c_str(), 0755);
    (void)RemoveAll(dir);
    std::_Exit(0);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

TEST(ReplacingFile, RemoveUnfinishedReplacementsLeavesCommittedFiles) {
  TempFolder d;
  auto a = ReplacingFile::Create(d / "a.kxp");
  auto b = ReplacingFile::Create(d / "b.kxp");
  auto c = ReplacingFile::Create(d / "c.kxp");
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(c->Commit());
  // All three objects are still alive here, so it is this call and not a destructor that must have
  // removed the files of a and b.
  RemoveUnfinishedReplacements();
  EXPECT_FALSE(Exists(a->TempPath()));
  EXPECT_FALSE(Exists(b->TempPath()));
  EXPECT_TRUE(Exists(d / "c.kxp"));
  EXPECT_FALSE(Exists(d / "a.kxp"));
}

TEST(Stat, IdentityAndPathsWithANul) {
  TempFolder d;
  d.Put("f");
  d.Put("g");
  d.Link("f", "link");
  ASSERT_EQ(::link((d / "f").c_str(), (d / "hard").c_str()), 0);
  const FileInfo f = Stat(d / "f").value();
  // Stat follows the link to f, and a hard link is a second name of the same file, so both match.
  // Lstat describes the link itself, which is a file of its own.
  EXPECT_TRUE(SameFile(f, Stat(d / "link").value()));
  EXPECT_TRUE(SameFile(f, Stat(d / "hard").value()));
  EXPECT_FALSE(SameFile(f, Stat(d / "g").value()));
  EXPECT_FALSE(SameFile(f, Lstat(d / "link").value()));
  // "f\0x" is no name for "f": the system would stop reading at the NUL.
  const std::string nul = d / std::string("f\0x", 3);
  const std::string want = nul + ": Invalid argument";
  EXPECT_EQ(Stat(nul).error().Text(), want);
  EXPECT_EQ(Lstat(nul).error().Text(), want);
  EXPECT_EQ(RealPath(nul).error().Text(), want);
  EXPECT_EQ(ReadFileUpTo(nul, 10).error().Text(), want);
  EXPECT_EQ(File::OpenRead(nul).error().Text(), want);
  EXPECT_EQ(RemoveAll(nul).error().Text(), want);
  // RemoveAll above was given the path with the NUL; cut off there, it would have deleted this
  // file.
  EXPECT_TRUE(Exists(d / "f"));
}

TEST(AbsPath, CleansWithoutResolving) {
  // "a/.." cancels out, and "." and the final slash are dropped. Neither /a nor the x used below
  // has to exist, since the cleaning works on the text alone.
  EXPECT_EQ(AbsPath("/a/../b/./c/").value(), "/b/c");
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(AbsPath("x/../y").value(), std::string(buf) + "/y");
  EXPECT_EQ(AbsPath("").value(), std::string(buf));
}

}  // namespace
}  // namespace platform
