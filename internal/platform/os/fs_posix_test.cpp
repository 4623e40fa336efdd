// The file layer's POSIX-only cases: links (which Wine only fakes), FIFOs,
// permission bits, owners and users. The cases of every system are in
// fs_test.cpp.

#include "internal/platform/os/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "internal/platform/os/fs_testing.h"

namespace platform {
namespace {

using fstest::Exists;
using fstest::Slurp;

// Runs the file layer against real links, FIFOs and permission bits in temporary folders, and
// compares error texts word for word. Tests build a tree with LinkFolder, call one function of the
// layer, then inspect the disk through Stat, Lstat, Slurp and Exists, so that a link and what it
// leads to are checked apart. Each folder is removed by its destructor. The umask, the user id and
// the FIFO reader thread reach beyond those folders, so the steps around them depend on their
// order.
class LinkFolder : public fstest::TempFolder {
 public:
  // The target is stored as given, so a relative one starts from the link's own folder: Link("b",
  // "root/filelink") leads to root/b. The folder of `rel` must exist already, as symlink creates
  // none.
  void Link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), (path() + "/" + rel).c_str()), 0);
  }
};

// The mask can only be read by setting another, so it is 0 for a moment for the whole process and
// then put back. A file created by another thread in between would go unmasked.
mode_t currentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

TEST(Walk, ReportsLinksWithoutFollowingThem) {
  LinkFolder d;
  d.Put("root/b");
  d.Put("root/B");  // names differing in case only are two files here
  d.Put("outside/secret");
  d.Link(d / "outside", "root/dirlink");
  d.Link("b", "root/filelink");
  std::string got;
  auto st = Walk(d / "root", [&](const WalkEntry& e) -> Result<WalkStep> {
    EXPECT_TRUE(e.info) << e.path;
    const FileType t = e.info->type;
    got += e.rel + (t == FileType::Directory ? ":dir " : t == FileType::Symlink ? ":link " : ":file ");
    return WalkStep::Continue;
  });
  ASSERT_TRUE(st) << st.error().Text();
  // "B" (0x42) sorts before "b" (0x62). Had the walk followed dirlink, an entry for dirlink/secret
  // would stand here too.
  EXPECT_EQ(got, ".:dir B:file b:file dirlink:link filelink:link ");
}

TEST(Walk, FollowsALinkAsRoot) {
  LinkFolder d;
  d.Put("real/one");
  d.Link(d / "real", "link");
  std::vector<std::string> seen;
  auto st = Walk(d / "link", [&](const WalkEntry& e) -> Result<WalkStep> {
    seen.push_back(e.rel + (e.info && e.info->type == FileType::Directory ? "/" : ""));
    return WalkStep::Continue;
  });
  ASSERT_TRUE(st);
  // The root's rel is ".", and the slash added for a directory makes it "./": its info describes
  // the folder behind the link, not the link.
  EXPECT_EQ(seen, (std::vector<std::string>{"./", "one"}));
}

TEST(MakeTempDir, AccessibleToTheOwnerOnly) {
  fstest::TempFolder base;
  Result<std::string> a;
  {
    const fstest::TempDirEnv env(base.path());
    // The new folder lands below base, whose destructor removes it, so the test needs no cleanup
    // of its own.
    a = MakeTempDir("kxplugin");
  }
  ASSERT_TRUE(a);
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RemoveAll, RemovesLinksNotTheirTargets) {
  LinkFolder d;
  d.Put("victim/keep");
  d.Put("tree/a/b/c");
  d.Link(d / "victim", "tree/a/link");
  d.Link(d / "victim/keep", "tree/filelink");
  d.Link(d / "victim", "toplink");
  ASSERT_TRUE(RemoveAll(d / "tree"));
  EXPECT_FALSE(Exists(d / "tree"));
  ASSERT_TRUE(RemoveAll(d / "toplink"));
  // Exists does not follow links, so a leftover link would count here even if it dangled.
  EXPECT_FALSE(Exists(d / "toplink"));
  EXPECT_EQ(Slurp(d / "victim/keep"), "x");
}

TEST(File, CreateBelowFollowsNoLinks) {
  LinkFolder d;
  d.Put("outside/x");
  d.Put("root/keep");
  d.Link(d / "outside", "root/dirlink");
  d.Link(d / "outside/x", "root/filelink");
  struct Case {
    // `error` is what follows the temporary folder's path. It names the component that was
    // refused: for "dirlink/evil" that is root/dirlink, not the file below it.
    std::string rel, error;
  } cases[] = {
      {"filelink", "/root/filelink: File exists"},
      {"dirlink/evil", "/root/dirlink: Not a directory"},
  };
  for (const auto& c : cases) {
    auto f = File::CreateBelow(d / "root", c.rel, 0755);
    ASSERT_FALSE(f) << c.rel;
    EXPECT_EQ(f.error().Text(), d.path() + c.error) << c.rel;
  }
  EXPECT_EQ(Slurp(d / "outside/x"), "x");
  EXPECT_FALSE(Exists(d / "outside/evil"));
  // Folders get 0755 and the file its mode, each before the mask.
  ASSERT_TRUE(File::CreateBelow(d / "root", "sub/deeper/f", 0750));
  // With a mask of 022 both modes stay as requested; with 077 both become 0700.
  EXPECT_EQ(Stat(d / "root/sub/deeper").value().mode, 0755u & ~currentUmask());
  EXPECT_EQ(Stat(d / "root/sub/deeper/f").value().mode, 0750u & ~currentUmask());
}

TEST(File, OpenReadRefusesLinksAndFIFOs) {
  LinkFolder d;
  d.Put("f", "content");
  d.Link("f", "link");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  struct Case {
    const char* rel;
    const char* reason;
  } cases[] = {
      {"link", "Too many levels of symbolic links"}, {"fifo", "Invalid argument"},  // and it does not block
  };
  for (const auto& c : cases) {
    auto r = File::OpenRead(d / c.rel);
    ASSERT_FALSE(r) << c.rel;
    // "/" binds tighter than "+", so the path is complete before the reason is appended.
    EXPECT_EQ(r.error().Text(), d / c.rel + ": " + c.reason);
  }
  // OpenAny does not wait for a writer either.
  EXPECT_EQ(File::OpenAny(d / "fifo").value().Info().value().type, FileType::Other);
}

TEST(ReadFileUpTo, FollowsLinksAndRefusesFIFOs) {
  LinkFolder d;
  d.Put("f", "0123456789");
  d.Link("f", "link");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  // Unlike OpenRead, which refuses the same kind of link, this reads the file behind it.
  EXPECT_EQ(ReadFileUpTo(d / "link", 100).value(), "0123456789");
  auto fifo = ReadFileUpTo(d / "fifo", 100);  // and it does not block
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().Text(), d / "fifo: Invalid argument");
}

// Where and how Create writes: as writing through the path would.
TEST(ReplacingFile, WritesWhatThePathLeadsTo) {
  LinkFolder d;
  d.Put("pkgs/real.kxp", "old");
  d.Put("dir/x");
  d.Link("pkgs/real.kxp", "link.kxp");
  // Two hops: chain.kxp leads to link.kxp, and that to pkgs/real.kxp. The loop below leads to
  // itself and never ends at a file.
  d.Link("link.kxp", "chain.kxp");
  d.Link("pkgs/new.kxp", "dangling.kxp");
  d.Link("dir", "dirlink");
  d.Link("loop", "loop");
  ASSERT_EQ(::chmod((d / "pkgs/real.kxp").c_str(), 0640), 0);
  // Runs a whole replacement and returns the temporary path, taken before Commit, so that callers
  // can check where the content was staged.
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
    auto temp = write(d / c.target, c.target);
    ASSERT_TRUE(temp) << temp.error().Text();
    EXPECT_TRUE(temp->starts_with(d / "pkgs/.")) << *temp;  // beside the file, so the rename stays atomic
    // The content is the target's own name, so the second write to pkgs/real.kxp can't be mistaken
    // for the first.
    EXPECT_EQ(Slurp(d / c.file), c.target);
    // A rename onto the given path would have put a regular file in the link's place.
    EXPECT_EQ(Lstat(d / c.target).value().type, FileType::Symlink);
  }
  // An existing file keeps its permission bits, whatever the mask.
  EXPECT_EQ(Stat(d / "pkgs/real.kxp").value().mode, 0640u);

  // A FIFO is written directly: its reader gets the content, and it stays.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  std::string got;
  // Opening a FIFO for reading waits for a writer, hence the separate thread. Slurp returns once
  // the writing end is closed.
  std::thread reader([&] { got = Slurp(d / "fifo"); });
  auto temp = write(d / "fifo", "through the pipe");
  // Joining comes before the checks: `got` is complete only then, and a failed ASSERT would
  // otherwise leave the test with a joinable thread, which ends the process.
  reader.join();
  ASSERT_TRUE(temp) << temp.error().Text();
  // An empty path means that no temporary file was used.
  EXPECT_EQ(*temp, "");
  EXPECT_EQ(got, "through the pipe");
  EXPECT_EQ(Lstat(d / "fifo").value().type, FileType::Other);

  struct Bad {
    std::string target, error;
  } bad[] = {
      {d / "dirlink", d / "dirlink: Is a directory"},
      {d / "loop", d / "loop: Too many levels of symbolic links"},
  };
  for (const auto& b : bad) {
    auto r = ReplacingFile::Create(b.target);
    ASSERT_FALSE(r) << b.target;
    EXPECT_EQ(r.error().Text(), b.error);
  }
}

// Refusals that root never meets: run as an unprivileged user.
TEST(ReplacingFile, RefusesWhatAPlainCreateWouldRefuse) {
  // This style runs the binary anew for the death test, so the child doesn't inherit the state of
  // a process that may have had threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child process, whose failed expectations the parent would not see, so each kind of
  // failure gets its own exit code, 2 to 6.
  const auto check = [] {
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group. The folder is made afterwards, so that it belongs to the new user, who may then chmod
    // its entries.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    const std::string dir = MakeTempDir("kxfsnobody").value();
    fstest::Put(dir, "ro.kxp", "old");
    fstest::Put(dir, "locked/rw.kxp", "old");
    if (::chmod((dir + "/ro.kxp").c_str(), 0444) != 0) std::_Exit(3);
    // Only after the Put above, as the folder takes no new files from here on.
    if (::chmod((dir + "/locked").c_str(), 0555) != 0) std::_Exit(3);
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

TEST(Stat, FollowsLinksLstatDoesNot) {
  LinkFolder d;
  d.Put("f");
  d.Link("f", "link");
  const FileInfo f = Stat(d / "f").value();
  EXPECT_TRUE(SameFile(f, Stat(d / "link").value()));
  // Lstat describes the link itself, which is a file of its own with its own identity.
  EXPECT_FALSE(SameFile(f, Lstat(d / "link").value()));
  EXPECT_EQ(Lstat(d / "link").value().type, FileType::Symlink);
}

TEST(AbsPath, CleansAnAbsolutePathWithoutResolving) {
  LinkFolder d;
  d.Link("/", "up");
  EXPECT_EQ(AbsPath("/a/../b/./c/").value(), "/b/c");
  // Following the link would give "/x", as "up" leads to "/" and ".." stays there. Cleaning by
  // text alone drops "up/.." and keeps the path inside d.
  EXPECT_EQ(AbsPath(d / "up/../x").value(), d / "x");
}

}  // namespace
}  // namespace platform
