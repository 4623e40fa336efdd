// pack on what only POSIX systems have: signals, inotify, file size limits,
// FIFOs and symbolic links, a working folder that is gone, Unix modes, and
// the package read back by Info-ZIP's unzip and Python's zipfile.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/e2e/files.h"
#include "tests/e2e/run.h"

namespace e2e {
namespace {

// Runs the packer as a child process and judges it by exit status, exact output and the files left
// behind. Each test builds its plugin in a TempDir of its own, so a listing there shows strays.
// interruptedPack spawns the program itself, because the signal must land while the package is
// being written; the other tests use Kxplugin or Run. isZip looks for the local file header
// signature, with which a plain archive holding an entry starts.
bool isZip(const std::string& path) { return Slurp(path).starts_with("PK\x03\x04"); }

extern "C" char** environ;

// Runs `kxplugin pack folder target` and sends it `sig` as soon as its hidden
// file appears beside the target. Returns the exit status (128 + signal when
// a signal ended it) and what it printed.
Output interruptedPack(const std::string& folder, const std::string& target, int sig) {
  const std::string dir = std::filesystem::path(target).parent_path().string();
  // Target out/old.kxp gives the prefix ".old.kxp."; whatever follows the last dot is accepted.
  const std::string hidden = "." + std::filesystem::path(target).filename().string() + ".";
  const int watch = ::inotify_init1(IN_CLOEXEC);
  // Watching starts before the spawn, so an early creation waits in the queue instead of being
  // missed.
  EXPECT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
  // The log lies in the watched folder too; its own creation event lacks the prefix and is passed
  // over.
  const std::string log = dir + "/log";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  // A signal ignored by the test's parent, as under nohup, would stay ignored across exec, so the
  // default action is restored for these three.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&deflt, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argv = {Program("kxplugin"), "pack", folder, target};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  Output o;
  if (rc != 0 || pid <= 0) {  // kill(-1) would reach every process
    ADD_FAILURE() << "spawn: " << rc;
    ::close(watch);
    return o;
  }
  for (bool seen = false; !seen;) {
    alignas(inotify_event) char buf[4096];
    const ssize_t n = ::read(watch, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // len is 0 when an event carries no name. The name is padded with null bytes, where
      // std::string stops.
      if (ev->len > 0 && std::string(ev->name).starts_with(hidden)) seen = true;
      // len includes the padding, so this lands on the next record of the same read.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  ::close(watch);
  ::kill(pid, sig);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  o.err = Slurp(log);
  // Gone before the caller lists the folder, which must then show only the target.
  std::filesystem::remove(log);
  return o;
}

TEST(Pack, OtherReadersAcceptThePackage) {
  TempDir d;
  d.Write("p/plugin.json", R"({"id":"ab","name":"N","version":"1.0.0","author":"A","type":"rules",
    "domains":["a.de"],"rules":{"resolve":[{"result":{"url":"{url}"}}]}})");
  d.Write("p/lib/größe.txt", std::string(100000, 'x'));
  d.Write("p/.git/config", "hidden");
  d.Write("p/old.kxp", "old");
  // Mode 0440 has no write bit for the owner, so the entry must also carry the read-only attribute
  // checked below.
  std::filesystem::permissions(d.path + "/p/lib/größe.txt",
                               std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const std::string pkg = d.path + "/out.kxp";
  auto o = Kxplugin({"pack", d.path + "/p", pkg}, "en_US.UTF-8");
  ASSERT_EQ(o.status, 0) << o.err;
  // Two files: plugin.json and größe.txt. The .git folder and the old package are not counted.
  EXPECT_EQ(o.out, "Packed: " + pkg + " (2 files). Submit it under Account → My plugins.\n");

  o = e2e::Run({"/usr/bin/unzip", "-t", pkg});
  EXPECT_EQ(o.status, 0) << o.out << o.err;

  // name, compression, flags, creator system, unix mode, read-only bit, mtime extra field
  o = e2e::Run({"/usr/bin/python3", "-c", R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    ut = b"\x55\x54" in i.extra
    print(i.filename, i.compress_type, hex(i.flag_bits), i.create_system, oct(i.external_attr >> 16),
          i.external_attr & 1, ut)
)",
                pkg});
  ASSERT_EQ(o.status, 0) << o.err;
  // Flag 0x8 puts the sizes after the data; 0x800 marks a UTF-8 name and is expected just for
  // größe.txt, giving 0x808.
  EXPECT_EQ(o.out,
            "lib/größe.txt 8 0x808 3 0o100440 1 True\n"
            "plugin.json 8 0x8 3 0o100644 0 True\n");
}

TEST(Pack, InterruptedPackLeavesNoHiddenFile) {
  TempDir d;
  d.Write("p/plugin.json", kManifest);
  d.Write("p/big.bin", "");
  // Sparse, so it costs no disk, but takes long enough to pack that the
  // signal always arrives while the package is being written.
  std::filesystem::resize_file(d.path + "/p/big.bin", 1 << 30);
  d.Write("out/old.kxp", "previous package");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const auto o = interruptedPack(d.path + "/p", d.path + "/out/old.kxp", sig);
    EXPECT_EQ(o.status, 128 + sig);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Listing(d.path + "/out"), "old.kxp ");
    EXPECT_EQ(Slurp(d.path + "/out/old.kxp"), "previous package");
  }
}

TEST(Pack, FileSizeLimitIsAnError) {
  TempDir d;
  d.Write("p/plugin.json", kManifest);
  std::string noise(64 << 10, '\0');  // does not compress below the limit
  uint32_t x = 1;
  // The top byte of each state is taken because the low bits of such a generator repeat quickly;
  // the fixed seed gives the same bytes each run.
  for (char& c : noise) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  d.Write("p/noise.bin", noise);
  const std::string target = d.path + "/out.kxp";
  // ulimit -f counts blocks of 512 bytes: 8 KiB.
  const auto o = e2e::Run(
      {"/bin/sh", "-c", "ulimit -f 16 && exec \"$0\" pack \"$1\" \"$2\"", Program("kxplugin"), d.path + "/p", target},
      {"LANG=en_US.UTF-8"});
  // Exceeding the limit raises SIGXFSZ, whose default action would kill the tool; status 1 needs
  // the write to fail with an error instead.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: " + target + ": File too large\n");
  EXPECT_EQ(Listing(d.path), "p ");
}

TEST(Pack, TargetIsWrittenAsThroughThePath) {
  TempDir d;
  d.Write("p/plugin.json", kManifest);
  d.Write("pkgs/real.kxp", "old");
  std::filesystem::permissions(d.path + "/pkgs/real.kxp", std::filesystem::perms(0640));
  // Link text is resolved from the link's own folder, so this reaches pkgs/real.kxp under d.path.
  std::filesystem::create_symlink("pkgs/real.kxp", d.path + "/link.kxp");
  ASSERT_EQ(::mkfifo((d.path + "/fifo").c_str(), 0600), 0);

  auto o = Kxplugin({"pack", d.path + "/p", d.path + "/link.kxp"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(std::filesystem::is_symlink(d.path + "/link.kxp"));
  EXPECT_TRUE(isZip(d.path + "/pkgs/real.kxp"));
  EXPECT_EQ(std::filesystem::status(d.path + "/pkgs/real.kxp").permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(Listing(d.path + "/pkgs"), "real.kxp ");

  std::string got;
  // Opening a FIFO to read blocks until a writer opens it, so the reader needs its own thread; got
  // may be read only after join.
  std::thread reader([&] { got = Slurp(d.path + "/fifo"); });
  o = Kxplugin({"pack", d.path + "/p", d.path + "/fifo"});
  reader.join();
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(got.starts_with("PK\x03\x04"));
  EXPECT_TRUE(std::filesystem::is_fifo(d.path + "/fifo"));
  EXPECT_EQ(Listing(d.path), "fifo link.kxp p pkgs ");
}

TEST(Pack, RelativeTargetWithoutWorkingFolder) {
  TempDir d;
  d.Write("p/plugin.json", kManifest);
  const std::string gone = d.path + "/gone";
  std::filesystem::create_directory(gone);
  // exec keeps the shell's process and thus its working folder, which is already removed when the
  // tool starts.
  auto o = e2e::Run({"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$0\" pack \"$2\" out.kxp",
                     Program("kxplugin"), gone, d.path + "/p"},
                    {"LANG=en_US.UTF-8"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: target \"out.kxp\": relative to the working folder, which no longer exists\n");
  std::filesystem::create_directory(gone);
  // No target is given, so the tool makes up the name ab-1.0.0.kxp, which is relative as well.
  o = e2e::Run({"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$0\" pack \"$2\"", Program("kxplugin"), gone,
                d.path + "/p"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Fehler: Ziel \"ab-1.0.0.kxp\": relativ zum Arbeitsordner, den es nicht mehr gibt\n");
  EXPECT_EQ(Listing(d.path), "p ");
}

}  // namespace
}  // namespace e2e
