// kxplugin test with process plugins that only POSIX shells can play: plugins
// whose descendants leave their group and session, and the quit signal. The
// leftover checks of Kxplugin (run.h) say whether anything outlived the tool.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/e2e/run.h"

namespace e2e {
namespace {

// A plugin folder at dir/p whose program is the shell script `script`,
// packed into dir/p.kxp.
std::string shellPackage(const TempDir& d, const std::string& script) {
  d.Write("p/plugin.json", R"({"id":"sh","name":"Sh","version":"1.0.0","author":"A","type":"process",
    "domains":["sh.example"],"run":{"default":["sh","plugin.sh"]}})");
  d.Write("p/plugin.sh", script);
  const std::string pkg = d.path + "/p.kxp";
  EXPECT_EQ(Kxplugin({"pack", d.path + "/p", pkg}).status, 0);
  return pkg;
}

// Answers hello (id 1) and then resolve (id 2) with the commands `before`
// run first.
std::string answering(const std::string& before) {
  return "read line\necho '{\"id\":1,\"result\":{\"protocol\":1}}'\nread line\n" + before +
         "\necho '{\"id\":2,\"result\":{\"links\":[{\"url\":\"http://127.0.0.1/x.bin\"}]}}'\n";
}

// A child that holds the output and a daemon that fills the unpacked folder
// with files: the plugin's end does not wait for the one, and the other is
// gone before the folder is removed.
TEST(ResolvePosix, DescendantsOfAPluginFromAPackageEndBeforeItsFolderGoes) {
  TempDir d;
  const std::string pkg = shellPackage(
      d, answering("(setsid sh -c 'exec >/dev/null 2>&1 </dev/null; i=0; while :; do i=$((i+1)); : >f$i; done' &)\n"
                   "sleep 30 &") +
             "exit 0\n");
  const auto o = Kxplugin({"test", pkg, "http://sh.example/x", "-v"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.ends_with(" ms\n→ x.bin\n  http://127.0.0.1/x.bin\n")) << o.out;
  EXPECT_NE(o.err.find("  · 2 Prozesse des Plugins beendet\n"), std::string::npos) << o.err;
}

// An unpacked folder that cannot be removed (a plugin left a file there that
// even root may not delete) is said on standard error; the run's outcome
// stands.
TEST(ResolvePosix, AFailedRemovalOfTheUnpackedFolderIsSaid) {
  TempDir d;
  const std::string pkg = shellPackage(
      d, answering("mkdir stuck && : >stuck/f && chmod 500 stuck && { [ \"$(id -u)\" != 0 ] || chattr +i stuck/f; }") +
             "read line\n");
  const TempDir tmp;
  const auto o =
      e2e::Run({Program("kxplugin"), "test", pkg, "http://sh.example/x"}, {"TMPDIR=" + tmp.path, "LANG=de_DE.UTF-8"});
  std::string left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path)) left = e.path().string();
  if (!left.empty()) {
    (void)std::system(("chattr -R -i '" + left + "' 2>/dev/null; chmod -R u+w '" + left + "'").c_str());
  }
  if (o.err.empty() && left.empty()) GTEST_SKIP() << "this system let the folder go (no chattr here?)";
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.ends_with(" ms\n→ x.bin\n  http://127.0.0.1/x.bin\n")) << o.out;
  ASSERT_FALSE(left.empty());
  EXPECT_TRUE(o.err.starts_with("Warnung: temporärer Ordner " + left + " nicht entfernt: ")) << o.err;
}

// Ctrl-\ ends the plugin and removes the unpacked folder as Ctrl-C does,
// then the tool ends by the signal (its core dump kept from the disk here).
TEST(ResolvePosix, QuitSignalCleansUpToo) {
  TempDir d;
  const std::string pkg = shellPackage(d,
                                       "read line\necho '{\"id\":1,\"result\":{\"protocol\":1}}'\nread line\n"
                                       "echo bereit >&2\nread line\n");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &none), 0);
  const auto o = Kxplugin({"test", pkg, "http://sh.example/x", "-v"}, "de_DE.UTF-8", d.path, {},
                          Interrupt{"  · stderr: bereit\n", SIGQUIT});
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &saved), 0);
  EXPECT_EQ(o.status, 128 + SIGQUIT) << o.err;
  EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace e2e
