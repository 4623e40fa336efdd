// kxplugin test with the Python sample, as an author runs it on Linux: from
// its folder and from a package, against the example hoster. The sample's
// plugin.json names "python3", found on the search path; Debian's is put
// first there, so a python3 of a version manager does not stand in for it.
// (There is no Windows Python among Debian's packages to try the Windows
// entry under Wine.)

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/run.h"

namespace e2e {
namespace {

const std::string kSample = SourceDir() + "/sdk/beispiele/spindora-py";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ResolvePython : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto v = e2e::Run({"/usr/bin/python3", "-c", "import sys; print(sys.version_info >= (3, 11))"});
    if (v.status != 0 || v.out != "True\n") {
      missing_ = "needs Debian's python3 (3.11 or later) at /usr/bin/python3: " + v.out + v.err;
      return;
    }
    const char* path = std::getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    setenv("PATH", ("/usr/bin:" + oldPath_).c_str(), 1);
    hoster_ = new Background({Program("kx-example-hoster"), "-wait", "0"});
    base_ = hoster_->firstLine();
    packages_ = new TempDir;
    ASSERT_EQ(Kxplugin({"pack", kSample, packages_->path + "/spindora-py.kxp"}).status, 0);
  }
  static void TearDownTestSuite() {
    delete hoster_;
    delete packages_;
    if (missing_.empty()) setenv("PATH", oldPath_.c_str(), 1);
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
  }
  static std::string link(const std::string& id) { return base_ + "/f/" + id; }

  static inline Background* hoster_ = nullptr;
  static inline TempDir* packages_ = nullptr;
  static inline std::string base_, missing_, oldPath_;
};

TEST_F(ResolvePython, FromFolderAndPackage) {
  const std::string out = "Spindora (Demo, Python) 1.0.0, N ms\n";
  const std::string package = packages_->path + "/spindora-py.kxp";
  struct Case {
    std::vector<std::string> args;
    std::string lang;
    int status;
    std::string out, err;
  } cases[] = {
      {{"test", kSample, link("abc123")},
       "de_DE.UTF-8",
       0,
       out + "→ beispiel.bin (1048576 Bytes)\n  " + base_ + "/dl/abc123/beispiel.bin\n",
       ""},
      {{"test", package, link("key42"), "-apikey", "geheim"},
       "de_DE.UTF-8",
       0,
       out + "→ premium & mehr.zip (2500000 Bytes)\n  " + base_ + "/dl/key42/premium%20%26%20mehr.zip\n",
       ""},
      {{"test", package, link("key42")}, "en_US.UTF-8", 1, out, "Error: API-Schlüssel ungültig\n"},
      {{"test", kSample, link("gone1")}, "en_US.UTF-8", 1, out, "Error: File no longer exists\n"},
      {{"test", kSample, base_ + "/x"}, "de_DE.UTF-8", 1, out, "Fehler: Kein Dateilink\n"},
      {{"test", package, link("cap7")},
       "en_US.UTF-8",
       3,
       out + "→ browser assistant needed (captcha or waiting time too long)\n",
       ""},
  };
  for (const auto& c : cases) {
    const auto o = Kxplugin(c.args, c.lang);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(o.status, c.status) << what << "\n" << o.err;
    EXPECT_EQ(StableTiming(o.out), c.out) << what;
    EXPECT_EQ(o.err, c.err) << what;
  }
}

TEST_F(ResolvePython, VerboseShowsTheStartAndTheCalls) {
  const auto o = Kxplugin({"test", kSample, link("abc123"), "-v"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "  · gestartet: python3 " + kSample + "/spindora.py\n" + "  · http GET " + base_ +
                       "/api/v1/file/abc123 → 200\n  · beendet (<nil>)\n");
}

// The mistake authors make first: a debug print on standard output. The
// host takes the line for a broken message, says so under -v, and goes on.
TEST_F(ResolvePython, ADebugPrintOnStandardOutputShowsUnderVerbose) {
  TempDir d;
  std::string source = readFile(kSample + "/spindora.py");
  const std::string at = "    found = _ID_RE.search(link)\n";
  const size_t pos = source.find(at);
  ASSERT_NE(pos, std::string::npos);
  source.insert(pos, "    print(\"debug:\", link, flush=True)\n");
  d.Write("p/spindora.py", source);
  d.Write("p/plugin.json", readFile(kSample + "/plugin.json"));
  auto o = Kxplugin({"test", d.path + "/p", link("abc123"), "-v"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("  · ungültige Nachricht: debug: " + link("abc123") + "\n"), std::string::npos) << o.err;
  o = Kxplugin({"test", d.path + "/p", link("abc123")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
}

}  // namespace
}  // namespace e2e
