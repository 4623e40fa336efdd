/*
 * Runs pack on real folders and unpackPackage on archives assembled entry by entry from RawEntry,
 * so that sizes, checksums and names can be wrong on purpose. The fixture gives each test a root
 * folder and directs temporary folders into root/tmp. Pack tests lay out a plugin below "p", pack
 * it and read the archive back. Unpack tests compare the error text and then list root/tmp, which
 * must be empty after a failure.
 */
#include "internal/package/package.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "internal/i18n/i18n.h"
#include "internal/platform/context.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/os/fs_testing.h"
#include "internal/platform/os/path.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/zip/zip.h"
#include "internal/platform/zip/zip_testing.h"

namespace package {
namespace {

using platform::ziptest::DeflatedZeros;
using platform::ziptest::Names;
using platform::ziptest::RawEntry;
using platform::ziptest::ZerosCrc;

// Only realistic content: pack copies plugin.json without parsing it and unpackPackage looks at no
// more than its declared size, so other tests get by with "x".
const char* const kManifest = R"({"id":"spin","name":"Spin","version":"0.1.0","author":"A","type":"process",
  "domains":["spin.example"],"run":{"default":["bin/spin"]}})";

using platform::fstest::Exists;
using platform::fstest::FsPath;
using platform::fstest::Native;
using platform::fstest::Slurp;
using platform::fstest::Why;
namespace fs = std::filesystem;

// Everything below `dir`, as "rel" for files and "rel/" for folders.
std::string listing(const std::string& dir) {
  // The result of the walk is dropped, so a folder that changes during the walk does not end the
  // test. The watcher thread of UnpackStopsWhenCancelled lists one while it is being filled.
  std::string out;
  (void)platform::Walk(dir, [&](const platform::WalkEntry& e) -> platform::Result<platform::WalkStep> {
    // Each name is followed by a space, so expected lists end in one too, and an empty folder
    // gives "". An entry whose info could not be read is listed like a file.
    if (e.rel != ".") out += e.rel + (e.info && e.info->type == platform::FileType::Directory ? "/ " : " ");
    return platform::WalkStep::Continue;
  });
  return out;
}

// Each test gets a folder of its own that also serves as the temporary
// folder, so that leftovers of unpacking show up in it.
class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before TempDirEnv takes effect, because root_ has to exist before tmp_ can be created
    // inside it.
    root_ = platform::MakeTempDir("kxpacktest").value();
    tmp_ = Path("tmp");
    ASSERT_TRUE(platform::MakeDir(tmp_));
    tmpEnv_ = std::make_unique<platform::fstest::TempDirEnv>(tmp_);
    // TearDown does not touch the language, so this line also undoes what an earlier test has set.
    // Expected messages are German unless a test switches.
    i18n::Set("de");
  }
  void TearDown() override {
    // Released before the folder it points to is removed.
    tmpEnv_.reset();
    (void)platform::RemoveAll(root_);
  }

  // root/rel, written as the system writes paths.
  std::string Path(const std::string& rel) const { return root_ + platform::kPathSeparator + Native(rel); }
  void Put(const std::string& rel, const std::string& content = "x") const {
    platform::fstest::Put(root_, rel, content);
  }
  // Writes the archive beside tmp, not into it, so listing(tmp_) shows only what unpacking left. A
  // test may use the same name again for its next case.
  std::string Package(const std::string& name, const std::vector<RawEntry>& entries) const {
    Put(name, platform::ziptest::Build(entries));
    return Path(name);
  }

  std::string root_, tmp_;
  // A pointer, so that UnpackReportsUnreadablePackages can exchange it for one with another folder
  // in the middle of the test.
  std::unique_ptr<platform::fstest::TempDirEnv> tmpEnv_;
};

// The mode a file of the given permission bits is packed with: what the
// system reports, which on Windows is only the read-only attribute.
uint32_t packedMode(uint32_t mode) {
#ifdef _WIN32
  // 0200 is the owner's write bit: 0755 and 0644 have it and give 0666, while 0444 gives 0444.
  return (mode & 0200) != 0 ? 0666 : 0444;
#else
  // umask can be read only by setting it, so it is cleared and put back at once. It belongs to the
  // whole process: a file created by another thread between the two calls would escape the mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~mask;
#endif
}

TEST_F(PackTest, SkipRulesAndOrder) {
  // The rules compare bytes and whole names: "CAPS.KXP" and "x.Kxp" do not end in ".kxp",
  // "old.kxp.d" merely contains it, and "__pycache__x" is not "__pycache__". Below a skipped
  // folder nothing is looked at.
  std::vector<std::string> files = {
      "p/plugin.json",
      "p/.git/config",
      "p/.hidden",
      "p/__pycache__/m.pyc",
      "p/old.kxp",
      "p/sub/old.kxp",
      "p/sub/.env",
      "p/CAPS.KXP",
      "p/x.Kxp",
      "p/a.kxp.txt",
      "p/__pycache__x",
      "p/sub/__pycache__/n.pyc",
      "p/a/x",
      "p/a.txt",
      "p/b",
      "p/bin/deep/er/plugin.exe",
      "p/old.kxp.d/inside",
  };
  // "a/x" comes before "a.kxp.txt" although '.' sorts before '/': the walk compares the names
  // within one folder, and "a" is shorter than "a.kxp.txt" with the same start. Capitals come
  // before '_', and '_' before small letters.
  std::vector<std::string> want = {
      "CAPS.KXP",         "__pycache__x", "a/x",  "a.kxp.txt", "a.txt", "b", "bin/deep/er/plugin.exe",
      "old.kxp.d/inside", "plugin.json",  "x.Kxp"};
#ifndef _WIN32
  // Names that differ in case only are two files here (one on Windows).
  files.push_back("p/B");
  // 'B' is one byte value below the 'C' of "CAPS.KXP", so it goes to the very front.
  want.insert(want.begin(), "B");
#endif
  for (const auto& f : files) Put(f);
  ASSERT_TRUE(platform::MakeDir(Path("p/empty")));
  auto n = pack(Path("p"), Path("out.kxp"));
  ASSERT_TRUE(n) << n.error().Text();
  // Depth first, names byte-wise within each folder; no folder entries.
  EXPECT_EQ(Names(Path("out.kxp")), want);
  EXPECT_EQ(*n, static_cast<int>(want.size()));
}

TEST_F(PackTest, EntriesCarryContentAndMetadata) {
  Put("p/plugin.json", kManifest);
  // 300,003 bytes take many rounds of the 4096-byte buffer below, and the different ending would
  // reveal a lost last piece.
  Put("p/bin/spin", std::string(300000, 'z') + "end");
  Put("p/ro.txt", "read only");
  Put("p/grüße.txt", "");
  fs::permissions(FsPath(Path("p/bin/spin")), static_cast<fs::perms>(0755));
  fs::permissions(FsPath(Path("p/ro.txt")), static_cast<fs::perms>(0444));
  // Set after the content is written, since writing would renew the time.
  fs::last_write_time(FsPath(Path("p/bin/spin")),
                      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1600000000))));
  ASSERT_TRUE(pack(Path("p"), Path("out.kxp")));

  auto r = platform::ZipReader::Open(Path("out.kxp"));
  ASSERT_TRUE(r);
  struct Want {
    std::string name;
    uint32_t mode;
    std::string content;
  } want[] = {
      {"bin/spin", 0755, std::string(300000, 'z') + "end"},
      {"grüße.txt", 0644, ""},
      {"plugin.json", 0644, kManifest},
      {"ro.txt", 0444, "read only"},
  };
  // An ASSERT, because the loop uses one index for `want`, the reader's entries and the parsed
  // ones. The order of `want` is the order in the archive.
  ASSERT_EQ(r->Entries().size(), std::size(want));
  const auto parsed = platform::ziptest::Parse(Slurp(Path("out.kxp")));
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& e = r->Entries()[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.creator, 3);
    // ZIP keeps the Unix mode in the upper 16 bits: 0100000 marks a regular file and the
    // permission bits are added, so 0755 is expected as 0100755 where the umask leaves it alone.
    EXPECT_EQ(e.externalAttrs >> 16, 0100000u | packedMode(want[i].mode));
    EXPECT_EQ(e.externalAttrs & 1, want[i].mode == 0444 ? 1u : 0u);  // MS-DOS read-only
    // Bit 0x0008 says that sizes and CRC follow the data. Bit 0x0800 marks a UTF-8 name and is
    // expected only for entry 1, "grüße.txt", the one name outside ASCII.
    EXPECT_EQ(parsed.entries[i].flags, 0x0008 | (i == 1 ? 0x0800 : 0));
    auto st = platform::Stat(Path("p/" + want[i].name)).value();
    EXPECT_EQ(e.unixMtime, st.mtime);
    auto in = r->OpenEntry(i);
    ASSERT_TRUE(in);
    std::string got;
    char buf[4096];
    // The loop ends on a read error as well as at the end of the data; an error then shows as
    // missing content in the comparison.
    for (auto k = in->Read(buf); k && *k > 0; k = in->Read(buf)) got.append(buf, *k);
    EXPECT_EQ(got, want[i].content);
  }
  EXPECT_EQ(r->Entries()[0].unixMtime, 1600000000);
}

TEST_F(PackTest, TargetInsideTheFolderIsLeftOut) {
  Put("p/plugin.json");
  // No .kxp ending, so only its identity keeps the target out: first as a
  // new file, then as the earlier package it replaces.
  for (int round = 0; round < 2; ++round) {
    auto n = pack(Path("p"), Path("p/out.zip"));
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, 1);
    EXPECT_EQ(Names(Path("p/out.zip")), std::vector<std::string>{"plugin.json"});
    EXPECT_EQ(listing(Path("p")), "out.zip plugin.json ");  // no temporary file left
  }
  // Packing the current folder with a relative target works the same.
  const auto cwd = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the ASSERT, which
  // would otherwise leave later tests inside "p".
  fs::current_path(FsPath(Path("p")));
  auto n = pack(".", "out.zip");
  fs::current_path(cwd);
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(Names(Path("p/out.zip")), std::vector<std::string>{"plugin.json"});
#ifdef _WIN32
  // Reached through another spelling: names in another case, a "." step.
  n = pack(Path("p"), Path("P/./OUT.ZIP"));
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(Names(Path("p/out.zip")), std::vector<std::string>{"plugin.json"});
#else
  // Reached through a link to the folder, or through a link inside it.
  ASSERT_EQ(::symlink("p", Path("linked").c_str()), 0);
  // collect follows this link to out.zip and finds the same file as the target, so neither name is
  // packed. Without that check the new package would contain the previous one.
  ASSERT_EQ(::symlink("out.zip", Path("p/alias.zip").c_str()), 0);
  n = pack(Path("p"), Path("linked/out.zip"));
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(Names(Path("p/out.zip")), std::vector<std::string>{"plugin.json"});
#endif
}

TEST_F(PackTest, RefusesATargetThatIsAFileOfThePlugin) {
  Put("p/plugin.json", kManifest);
  Put("p/bin/spin", "program");
  Put("p/.notes", "hidden, but the author's");
  fs::create_hard_link(FsPath(Path("p/bin/spin")), FsPath(Path("hard")));
  // Two different checks are at work. checkTarget refuses a target whose real path lies in the
  // folder, which also covers "p/.notes", a file that is never packed. "hard" lies outside and
  // passes it; collect then recognises the file as the same one as "p/bin/spin".
  std::vector<std::string> targets = {"p/plugin.json", "p/bin/spin", "hard", "p/.notes"};
#ifdef _WIN32
  targets.push_back("P/BIN/SPIN");  // the same file in another case
#else                               // links need real Windows: Wine only fakes them
  ASSERT_EQ(::symlink("p", Path("linked").c_str()), 0);
  targets.push_back("linked/plugin.json");
#endif
  // Taken once, as no round may change anything: a leftover temporary file would show up here just
  // like a missing plugin file.
  const std::string before = listing(root_);
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    auto n = pack(Path("p"), Path(target));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().Text(), Path(target) + ": Ziel ist eine Datei des Plugins, kein Paket; nichts geändert");
    EXPECT_EQ(listing(root_), before);
  }
  EXPECT_EQ(Slurp(Path("p/plugin.json")), kManifest);
  EXPECT_EQ(Slurp(Path("p/bin/spin")), "program");
  EXPECT_EQ(Slurp(Path("p/.notes")), "hidden, but the author's");
  i18n::Set("en");
  auto n = pack(Path("p"), Path("p/plugin.json"));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(),
            Path("p/plugin.json") + ": target is a file of the plugin, not a package; nothing changed");
}

TEST_F(PackTest, RefusesTargetsThatNameNoFile) {
  Put("p/plugin.json");
  auto empty = pack(Path("p"), "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "Ziel \"\": leerer Dateiname");
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps the working folder from being removed";
#else
  ASSERT_EQ(::mkdir(Path("gone").c_str(), 0755), 0);
  // Asked for now, because the working folder has no path any more once "gone" is removed.
  const std::string cwd = platform::AbsPath(".").value();
  ASSERT_EQ(::chdir(Path("gone").c_str()), 0);
  ASSERT_EQ(::rmdir(Path("gone").c_str()), 0);
  auto relative = pack(Path("p"), "out.kxp");
  // An absolute target still works, as checkTarget asks for the working folder only when the
  // target is relative. Both calls run before the chdir back, and their results are checked after
  // it, so a failed ASSERT cannot strand the process in a removed folder.
  auto absolute = pack(Path("p"), Path("abs.kxp"));
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().Text(), "Ziel \"out.kxp\": relativ zum Arbeitsordner, den es nicht mehr gibt");
  EXPECT_TRUE(absolute) << absolute.error().Text();
#endif
}

TEST_F(PackTest, RefusesNamesThatAreNotUTF8BeforeWriting) {
#ifdef _WIN32
  GTEST_SKIP() << "names are UTF-16 on Windows, and Wine cannot store the one bad form, a lone surrogate";
#endif
  Put("p/plugin.json");
  Put("p/.skipped\xff", "never packed, so never checked");
  // Not a ZIP archive, yet accepted as a target, because it lies outside "p" and is none of the
  // packed files.
  Put("old.kxp", "previous package");
  struct Case {
    const char* rel;
    std::string quoted;
  } cases[] = {
      {"p/bad\xff.txt", "\"" + Path("p/bad") + "\\xff.txt\""},
      {"p/d\xc3/x", "\"" + Path("p/d") + "\\xc3/x\""},  // a folder's name counts for its files
      {"p/surrogate\xed\xa0\x80", "\"" + Path("p/surrogate") + "\\xed\\xa0\\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    Put(c.rel);
    auto n = pack(Path("p"), Path("old.kxp"));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().Text(), c.quoted + ": Dateiname ist kein gültiges UTF-8");
    EXPECT_EQ(Slurp(Path("old.kxp")), "previous package");
    // Removes the file only. For "p/d\xc3/x" the folder stays behind and appears in the last
    // listing; it does not disturb the next case, because collect checks the names of files, not
    // of folders.
    ASSERT_TRUE(platform::RemoveAll(Path(c.rel)));
  }
  EXPECT_EQ(listing(root_), "old.kxp p/ p/.skipped\xff p/d\xc3/ p/plugin.json tmp/ ");
}

TEST_F(PackTest, LinksPackTheirFileOnlyInsideTheFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "links need real Windows: Wine only fakes them";
#else
  Put("p/plugin.json");
  Put("p/lib/real.so", "library");
  Put("p/.hidden/secret-ish", "inside but hidden");
  Put("secret", "outside");
  ASSERT_EQ(::symlink("lib/real.so", Path("p/alias.so").c_str()), 0);
  // The skip rules look at the link's own name, not at the file it leads to, so a hidden file is
  // packed when a visible link names it.
  ASSERT_EQ(::symlink(".hidden/secret-ish", Path("p/hidden-alias").c_str()), 0);
  auto n = pack(Path("p"), Path("out.kxp"));
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(Names(Path("out.kxp")),
            (std::vector<std::string>{"alias.so", "hidden-alias", "lib/real.so", "plugin.json"}));

  // The first two links lead outside the folder, "p/dangling" and "p/self" cannot be resolved at
  // all, and "p/dirlink" leads to a folder instead of a regular file. linkedFile gives one message
  // for all of them.
  struct Case {
    const char* link;
    std::string target;
  } cases[] = {
      {"p/leak", Path("secret")}, {"p/up", "../secret"}, {"p/dangling", "nothing-here"},
      {"p/dirlink", "lib"},       {"p/self", "self"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::symlink(c.target.c_str(), Path(c.link).c_str()), 0);
    auto r = pack(Path("p"), Path("bad.kxp"));
    ASSERT_FALSE(r) << c.link;
    EXPECT_EQ(r.error().Text(), Path(c.link) + ": Link führt nicht zu einer Datei im Plugin-Ordner");
    // Removed before the next round, or the walk could stop at this link instead of the one under
    // test.
    ASSERT_EQ(::unlink(Path(c.link).c_str()), 0);
  }
  // collect fails before pack creates the target, so no round may leave one.
  EXPECT_FALSE(Exists(Path("bad.kxp")));
#endif
}

TEST_F(PackTest, FailureLeavesTheOldTargetAlone) {
  Put("p/a", "first");
  Put("p/plugin.json");
  Put("old.kxp", "previous package");
#ifndef _WIN32                                                         // links need real Windows: Wine only fakes them
  ASSERT_EQ(::symlink("/etc/hostname", Path("p/z-leak").c_str()), 0);  // fails after two files were added
  // "z-leak" sorts behind "a" and "plugin.json", so collect already holds two items when it fails,
  // but pack has not opened the target yet. The message does not depend on /etc/hostname existing:
  // an unresolvable link and one that leads outside read the same.
  auto r = pack(Path("p"), Path("old.kxp"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), Path("p/z-leak") + ": Link führt nicht zu einer Datei im Plugin-Ordner");
  EXPECT_EQ(Slurp(Path("old.kxp")), "previous package");
  EXPECT_EQ(listing(root_), "old.kxp p/ p/a p/plugin.json p/z-leak tmp/ ");
  ASSERT_EQ(::unlink(Path("p/z-leak").c_str()), 0);
#endif

  // checkTarget reports no existing target for either path, since it returns one only for a
  // regular file. The errors come from the attempt to write the target.
  struct Case {
    std::string target, error;
  } cases[] = {
      {Path("p"), Path("p") + ": " + Why().isDir},
      {Path("nofolder/x.kxp"), Path("nofolder/x.kxp") + ": " + Why().pathNotFound},
  };
  for (const auto& c : cases) {
    auto e = pack(Path("p"), c.target);
    ASSERT_FALSE(e) << c.target;
    EXPECT_EQ(e.error().Text(), c.error);
  }
  // Here the walk fails, again before the target is created.
  auto missing = pack(Path("missing"), Path("new.kxp"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), Path("missing") + ": " + Why().notFound);
  EXPECT_FALSE(Exists(Path("new.kxp")));
  EXPECT_EQ(listing(root_), "old.kxp p/ p/a p/plugin.json tmp/ ");
}

TEST_F(PackTest, WriterFailuresInTheInterfaceLanguage) {
  struct Case {
    const platform::Error& kind;
    const char* de;
    const char* en;
  } cases[] = {
      {platform::ErrZipNameTooLong, "p/big.bin: Name zu lang für ZIP", "p/big.bin: name too long for ZIP"},
      {platform::ErrZipCompress, "p/big.bin: Komprimieren fehlgeschlagen", "p/big.bin: compression failed"},
      {platform::ErrZipGrew, "p/big.bin: Datei ist beim Packen gewachsen", "p/big.bin: file grew while it was packed"},
  };
  for (const auto& c : cases) {
    // Shaped as the writer shapes its failures.
    const auto err = platform::Error::Wrapped("p/big.bin: " + c.kind.Text(), c.kind);
    // The error is built without regard to the language; packError chooses the text when it is
    // called, so one error serves both rounds.
    i18n::Set("de");
    EXPECT_EQ(packError(err).Text(), c.de);
    i18n::Set("en");
    EXPECT_EQ(packError(err).Text(), c.en);
    // packError wraps the error it is given, so the writer's failure can still be found behind the
    // new text.
    EXPECT_TRUE(platform::ZipFailureOf(packError(err)));
  }
  // No failure of the ZIP writer, so packError must hand it back unchanged.
  const platform::Error io("p/x: Input/output error");
  EXPECT_TRUE(packError(io).Is(io));
}

TEST_F(PackTest, UnpackRestoresThePackedFolder) {
  Put("p/plugin.json", kManifest);
  Put("p/bin/spin", "#!/bin/sh\n");
  // More than three times the 64 KiB buffer of extract, so the copy loop needs at least four
  // rounds.
  Put("p/data/deep/er/file", std::string(200000, 'q'));
  Put("p/leer", "");
  ASSERT_TRUE(pack(Path("p"), Path("p.kxp")));
  auto u = unpackPackage(Path("p.kxp"));
  ASSERT_TRUE(u) << u.error().Text();
  // 9 is the separator plus the eight letters of "kxplugin"; the random rest of the name is cut
  // off.
  EXPECT_EQ(u->tempDir.substr(0, tmp_.size() + 9), tmp_ + platform::kPathSeparator + "kxplugin");
  EXPECT_EQ(u->pluginDir, u->tempDir + platform::kPathSeparator + "files");
  EXPECT_EQ(listing(u->pluginDir), "bin/ bin/spin data/ data/deep/ data/deep/er/ data/deep/er/file leer plugin.json ");
  EXPECT_EQ(Slurp(u->pluginDir + "/data/deep/er/file"), std::string(200000, 'q'));
  EXPECT_EQ(Slurp(u->pluginDir + "/plugin.json"), kManifest);
#ifdef _WIN32
  // Unpacked files are writable whatever the package says.
  EXPECT_EQ(platform::Stat(u->pluginDir + "/leer").value().mode, 0666u);
#else
  // Unpacked files are executable whatever the package says, so programs run.
  EXPECT_EQ(platform::Stat(u->pluginDir + "/leer").value().mode & 0100, 0100u);
#endif
}

TEST_F(PackTest, UnpackFolderEntries) {
  // Both of the first two are folder entries: "empty/" by its final slash, "dosdir" by the MS-DOS
  // folder attribute 0x10. unpackPackage writes nothing for such entries, so the only folders in
  // the listing are those that the file "x/y/f" needs.
  auto u = unpackPackage(
      Package("dirs.kxp", {
                              {.name = "empty/", .data = "", .method = 0},
                              {.name = "dosdir", .data = "", .method = 0, .creator = 0, .externalAttrs = 0x10},
                              {.name = "x/y/f", .data = "in a folder"},
                          }));
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_EQ(listing(u->pluginDir), "x/ x/y/ x/y/f ");
}

TEST_F(PackTest, UnpackRefusesHostilePackages) {
  Put("files2/keep", "sibling");
  // Folders nested deeper than the descriptor limit below, or on Windows
  // beyond MAX_PATH.
#ifdef _WIN32
  constexpr int kDepth = 200;
#else
  constexpr int kDepth = 2000;
#endif
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "d/";
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    std::string error;  // exact; a leading '*' compares only the end
  };
  // JoinPath resolves ".." before the prefix check. "a/.." thus becomes the plugin folder itself,
  // which lacks the final separator of the prefix and is refused. The same separator keeps
  // "../files2/evil" from passing as something below "files". Cases with a reader's message pass
  // all name checks and fail only during writing, so they also test the removal of files already
  // unpacked.
  std::vector<Case> cases = {
      {"parent", {{.name = "ok"}, {.name = "../evil", .data = "x"}}, "unzulässiger Dateiname im Plugin: \"../evil\""},
      {"sibling that begins with files",
       {{.name = "../files2/evil", .data = "x"}},
       "unzulässiger Dateiname im Plugin: \"../files2/evil\""},
      {"deep parent",
       {{.name = "a/b/../../../../../evil", .data = "x"}},
       "unzulässiger Dateiname im Plugin: \"a/b/../../../../../evil\""},
      {"absolute through parents",
       {{.name = "/../../../../../../tmp/evil", .data = "x"}},
       "unzulässiger Dateiname im Plugin: \"/../../../../../../tmp/evil\""},
      {"the folder itself", {{.name = "a/..", .data = "x"}}, "unzulässiger Dateiname im Plugin: \"a/..\""},
      {"dot", {{.name = ".", .data = "x"}}, "unzulässiger Dateiname im Plugin: \".\""},
      {"dot dot", {{.name = "..", .data = "x"}}, "unzulässiger Dateiname im Plugin: \"..\""},
      {"out through a folder named files",
       {{.name = "files/../../x", .data = "x"}},
       "unzulässiger Dateiname im Plugin: \"files/../../x\""},
      {"empty name", {{.name = "", .data = "x"}}, "unzulässiger Dateiname im Plugin: \"\""},
      {"parent folder entry", {{.name = "../", .data = ""}}, "unzulässiger Dateiname im Plugin: \"../\""},
      // The reader hands out a NUL byte as a space; the rest of the name still counts.
      {"NUL before parents",
       {{.name = std::string("a\0/../../evil", 13), .data = "x"}},
       "unzulässiger Dateiname im Plugin: \"a /../../evil\""},
      {"control bytes are quoted",
       {{.name = "\x01/../../\xff", .data = "x"}},
       "unzulässiger Dateiname im Plugin: \"\\x01/../../\\xff\""},
      {"link entry",
       {{.name = "plugin.json"}, {.name = "lnk", .data = "/etc/passwd", .method = 0, .externalAttrs = 0120777u << 16}},
       "Link im Plugin nicht erlaubt: \"lnk\""},
      {"duplicate",
       {{.name = "plugin.json", .data = "a"}, {.name = "plugin.json", .data = "b"}},
       "doppelter Dateiname im Plugin: \"plugin.json\""},
      {"duplicate after cleaning",
       {{.name = "bin/x", .data = "a"}, {.name = "bin//./x", .data = "b"}},
       "doppelter Dateiname im Plugin: \"bin//./x\""},
      {"unsupported method",
       {{.name = "ok"}, {.name = "old", .data = "zz", .method = 1}},
       "old: Compression method not supported"},
      {"CRC mismatch", {{.name = "bad", .data = "payload", .crc = 1}}, "bad: CRC error"},
      {"damaged data", {{.name = "bad", .data = "abc", .payload = "\xff\xff\xff\xff"}}, "bad: Zlib error: data error"},
      {"more data than declared",
       {{.name = "big",
         .data = "abc",
         .crc = platform::ziptest::Crc("abcdef"),
         .payload = platform::ziptest::Deflate("abcdef")}},
       "big: Zip archive inconsistent"},
      {"file where a folder must go",
       {{.name = "a", .data = "file"}, {.name = "a/b", .data = "x"}},
       "*" + Native("/files/a: ") + Why().notDir},
      {"deep folders, then a CRC mismatch",
       {{.name = deep + "f"}, {.name = "bad", .data = "payload", .crc = 1}},
       "bad: CRC error"},
  };
#ifdef _WIN32
  // A backslash separates too, and a colon would name a stream of another file.
  cases.push_back({"parents with backslashes",
                   {{.name = "..\\..\\evil", .data = "x"}},
                   "unzulässiger Dateiname im Plugin: \"..\\\\..\\\\evil\""});
  cases.push_back({"mixed separators",
                   {{.name = "a\\../..\\files2/evil", .data = "x"}},
                   "unzulässiger Dateiname im Plugin: \"a\\\\../..\\\\files2/evil\""});
  cases.push_back({"duplicate in another case",
                   {{.name = "bin/x\xc3\xa4", .data = "a"}, {.name = "BIN/X\xc3\x84", .data = "b"}},
                   "doppelter Dateiname im Plugin: \"BIN/X\xc3\x84\""});
  // This name passes the prefix check and is refused only when the file is created. The message
  // then begins with the random temporary path, so just its end is compared.
  cases.push_back({"a drive in a name", {{.name = "c:evil", .data = "x"}}, "*\\files\\c:evil: invalid argument"});
  cases.push_back({"a stream of a file",
                   {{.name = "plugin.json", .data = "x"}, {.name = "plugin.json:s", .data = "y"}},
                   "*\\files\\plugin.json:s: invalid argument"});
#else
  // Holds for the removal of the deep folders too: keeping one descriptor open per level would run
  // out long before level 2000.
  const platform::fstest::FdLimit limit(256);
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto u = unpackPackage(Package("hostile.kxp", c.entries));
    ASSERT_FALSE(u);
    if (c.error.starts_with('*')) {
      EXPECT_TRUE(u.error().Text().ends_with(c.error.substr(1))) << u.error().Text();
    } else {
      EXPECT_EQ(u.error().Text(), c.error);
    }
    EXPECT_EQ(listing(tmp_), "");  // the temporary folder is gone
    // "a/b/../../../../../evil" would land exactly here: two steps up lead back to "files", the
    // other three to kxplugin..., tmp and root.
    EXPECT_FALSE(Exists(Path("evil")));
    EXPECT_FALSE(Exists("/tmp/evil"));
    EXPECT_EQ(listing(Path("files2")), "keep ");
  }
}

TEST_F(PackTest, UnpackRefusesBombsBeforeWriting) {
  // Only the declared sizes are large: every payload is one byte. What the
  // checks let through therefore fails later, in the reader, as
  // "inconsistent"; what they stop never reaches it.
  constexpr uint64_t kMiB = 1 << 20;
  const std::string one = platform::ziptest::Deflate("x");
  const auto declaring = [&](std::string name, uint64_t size) {
    // The declared size is free to differ from the payload, so 10 GiB cost no more than a few
    // bytes on disk.
    return RawEntry{.name = std::move(name), .data = "x", .payload = one, .size = size};
  };
  const std::string pkg = Path("bomb.kxp");
  const std::string tooBig = pkg + ": Plugin ist entpackt größer als 200 MB";
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    std::string error;
    std::string english = {};  // through Tr, when given
  };
  // unpackPackage compares each size with what is left of the bound instead of adding first: 2^63
  // + 2^63 would wrap around to 0 in 64 bits, but the first of them is refused already. 100 MiB
  // twice leaves exactly 0 and passes, while one byte more does not.
  const std::vector<Case> cases = {
      {"one entry of 10 GiB",
       {{.name = "plugin.json", .data = kManifest}, declaring("zeros", uint64_t{10} << 30)},
       tooBig,
       pkg + ": Plugin is larger than 200 MB unpacked"},
      {"more than the bound in all", {declaring("a", 100 * kMiB), declaring("b", 100 * kMiB + 1)}, tooBig},
      {"sizes that add up past 64 bits",
       {declaring("a", uint64_t{1} << 63), declaring("b", uint64_t{1} << 63)},
       tooBig},
      {"exactly the bound", {declaring("a", 100 * kMiB), declaring("b", 100 * kMiB)}, "a: Zip archive inconsistent"},
      {"plugin.json beyond what the manifest reader takes",
       {declaring("plugin.json", 64 * kMiB + 1)},
       pkg + ": plugin.json: Datei zu groß (> 64 MiB)",
       pkg + ": plugin.json: File too large (> 64 MiB)"},
      {"plugin.json just at it", {declaring("plugin.json", 64 * kMiB)}, "plugin.json: Zip archive inconsistent"},
      {"another file of that name",
       {declaring("lib/plugin.json", 65 * kMiB)},
       "lib/plugin.json: Zip archive inconsistent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("bomb.kxp", platform::ziptest::Build(c.entries));
    auto u = unpackPackage(pkg);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().Text(), c.error);
    // These two messages are built in German whatever the language is, unlike those that go
    // through i18n::T. Tr is what turns them into English, so the catalogue has to cover their
    // wording.
    if (!c.english.empty()) {
      i18n::Set("en");
      EXPECT_EQ(i18n::Tr(u.error().Text()), c.english);
      i18n::Set("de");
    }
    EXPECT_EQ(listing(tmp_), "");
  }
}

#ifndef _WIN32
TEST_F(PackTest, UnpackStopsAnEntryAtItsDeclaredSize) {
  // 64 MiB of zeros behind a far smaller declaration. Under the file-size
  // limit, writing past the declared size would fail as "File too large".
  constexpr uint64_t kSize = 64 << 20;
  const RawEntry liar{.name = "zeros", .crc = ZerosCrc(kSize), .payload = DeflatedZeros(kSize)};
  // 4 MiB, above both declared sizes: whoever hits this limit has written more than the entry
  // declares.
  const platform::fstest::FileSizeLimit limit(4 << 20);
  for (const uint64_t declared : {uint64_t{1000}, uint64_t{3} << 20}) {  // inflated whole, and streamed
    SCOPED_TRACE(declared);
    RawEntry e = liar;
    e.size = declared;
    auto u = unpackPackage(Package("liar.kxp", {e}));
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().Text(), "zeros: Zip archive inconsistent");
    EXPECT_EQ(listing(tmp_), "");
  }
}
#endif

TEST_F(PackTest, UnpackStopsWhenCancelled) {
  // Enough data to be unpacked on several threads, and to take long enough
  // for a cancellation to come while it is being written.
  constexpr uint64_t kSize = 40 << 20;
  // Four entries of 40 MiB make 160 MiB, which stays below the bound of 200 MiB; otherwise the
  // package would be refused before any thread starts.
  const RawEntry zeros{.crc = ZerosCrc(kSize), .payload = DeflatedZeros(kSize), .size = kSize};
  std::vector<RawEntry> entries = {{.name = "plugin.json", .data = kManifest}};
  for (const char* name : {"z0", "z1", "z2", "z3"}) {
    entries.push_back(zeros);
    entries.back().name = name;
  }
  const std::string pkg = Package("big.kxp", entries);

  {
    SCOPED_TRACE("before it starts");
    auto [ctx, cancel] = platform::WithCancel(platform::Context{});
    // The entries are still checked, but extract looks at the context before it creates a file, so
    // nothing of the package is written.
    cancel();
    auto u = unpackPackage(ctx, pkg);
    ASSERT_FALSE(u);
    EXPECT_TRUE(u.error().Is(platform::ErrCanceled)) << u.error().Text();
    EXPECT_EQ(listing(tmp_), "");
  }
  {
    SCOPED_TRACE("once the first big file is there");
    auto [ctx, cancel] = platform::WithCancel(platform::Context{});
    // Ends the watcher when unpacking returns before it has seen a big file; without it join would
    // wait forever.
    std::atomic<bool> over{false};
    std::thread watcher([&, cancel = cancel] {
      while (!over && listing(tmp_).find("/files/z") == std::string::npos) std::this_thread::yield();
      cancel();
    });
    auto u = unpackPackage(ctx, pkg);
    over = true;
    watcher.join();
    ASSERT_FALSE(u) << "unpacked in full before the cancellation came";
    // Holds even if another thread's entry failed first, as unpackPackage prefers the context's
    // error once that has ended.
    EXPECT_TRUE(u.error().Is(platform::ErrCanceled)) << u.error().Text();
    EXPECT_EQ(listing(tmp_), "");
  }
}

TEST_F(PackTest, UnpackKeepsOddNamesInside) {
  // A leading slash is not refused. Joined to the plugin folder, "/etc/kx-abs-test" becomes
  // files/etc/kx-abs-test, and the double slash of "//host" shrinks to one separator, so both
  // names stay below the prefix.
  std::vector<RawEntry> entries = {{.name = "/etc/kx-abs-test", .data = "inside"},
                                   {.name = "//host/share/x", .data = "no share"}};
#ifndef _WIN32
  // A backslash is no separator here: "..\\..\\evil" is one odd file name.
  entries.push_back({.name = "..\\..\\evil", .data = "backslashes"});
#endif
  auto u = unpackPackage(Package("odd.kxp", entries));
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_EQ(Slurp(u->pluginDir + "/etc/kx-abs-test"), "inside");
  EXPECT_EQ(Slurp(u->pluginDir + "/host/share/x"), "no share");
#ifndef _WIN32
  EXPECT_EQ(Slurp(u->pluginDir + "/..\\..\\evil"), "backslashes");
#endif
  EXPECT_FALSE(Exists("/etc/kx-abs-test"));
}

TEST_F(PackTest, UnpackReportsUnreadablePackages) {
  Put("text.kxp", "just text");
  struct Case {
    std::string path, error;
  } cases[] = {
      {Path("missing.kxp"), Path("missing.kxp") + ": No such file"},
      {Path("text.kxp"), Path("text.kxp") + ": Not a zip archive"},
  };
  for (const auto& c : cases) {
    auto u = unpackPackage(c.path);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().Text(), c.error);
    // The temporary folder is made before the archive is opened, so even these early failures have
    // one to remove.
    EXPECT_EQ(listing(tmp_), "");
  }
  // Reset first, since a plain assignment would build the new object while the old one still
  // exists and destroy the old one last.
  tmpEnv_.reset();
  tmpEnv_ = std::make_unique<platform::fstest::TempDirEnv>(Path("no-such-dir"));
  // The temporary folder is created first, so its error is reported and the unreadable archive is
  // never opened.
  auto u = unpackPackage(Path("text.kxp"));
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().Text(), Path("no-such-dir") + ": " + Why().pathNotFound);
}

}  // namespace
}  // namespace package
