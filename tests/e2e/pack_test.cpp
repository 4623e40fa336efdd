// pack as a user runs it, and the package read back by other ZIP readers.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/run.h"

namespace e2e {
namespace {

const std::string kRulesSample = std::string(KX_SOURCE_DIR) + "/samples/rules-example";

TEST(Pack, DefaultTargetInWorkingDirectory) {
  TempDir work;
  const auto o = Kxplugin({"pack", kRulesSample}, "de_DE.UTF-8", work.path);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Gepackt: beispiel-regeln-1.0.0.kxp (1 Dateien). Einreichen unter Konto → Meine Plugins.\n");
  EXPECT_TRUE(std::filesystem::exists(work.path + "/beispiel-regeln-1.0.0.kxp"));
  EXPECT_FALSE(std::filesystem::exists(kRulesSample + "/beispiel-regeln-1.0.0.kxp"));
}

TEST(Pack, OtherReadersAcceptThePackage) {
  TempDir d;
  d.Write("p/plugin.json", R"({"id":"ab","name":"N","version":"1.0.0","author":"A","type":"rules",
    "domains":["a.de"],"rules":{"resolve":[{"result":{"url":"{url}"}}]}})");
  d.Write("p/lib/größe.txt", std::string(100000, 'x'));
  d.Write("p/.git/config", "hidden");
  d.Write("p/old.kxp", "old");
  std::filesystem::permissions(d.path + "/p/lib/größe.txt", std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::group_read);
  const std::string pkg = d.path + "/out.kxp";
  auto o = Kxplugin({"pack", d.path + "/p", pkg}, "en_US.UTF-8");
  ASSERT_EQ(o.status, 0) << o.err;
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
  EXPECT_EQ(o.out,
            "lib/größe.txt 8 0x808 3 0o100440 1 True\n"
            "plugin.json 8 0x8 3 0o100644 0 True\n");
}

}  // namespace
}  // namespace e2e
