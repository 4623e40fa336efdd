/*
 * Runs the pack command against real folders in a temporary directory and checks the printed
 * summary, the names inside the package and the error texts. The fixture builds a fresh root for
 * each test and removes it afterwards; plugin folders are put together below it file by file. A
 * separate test covers the line and status of the shared error function.
 */
#include "cmd/kxplugin/pack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/i18n/i18n.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/os/fs_testing.h"
#include "internal/platform/os/path.h"
#include "internal/platform/zip/zip.h"
#include "internal/platform/zip/zip_testing.h"

namespace kxplugin {
namespace {

using platform::fstest::Exists;
using platform::fstest::FsPath;
using platform::ziptest::Names;

// The id and version here make up the default package name, spin-0.1.0.kxp, and the run entry is
// what makes bin/spin a required file.
const char* const kManifest = R"({"id":"spin","name":"Spin","version":"0.1.0","author":"A","type":"process",
  "domains":["spin.example"],"run":{"default":["bin/spin"]}})";

class PackCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::MakeTempDir("kxpackcmd").value();
    // The language is shared by the whole process and other tests leave it on English, so it is
    // set again before each test; the expected errors are German.
    i18n::Set("de");
  }
  void TearDown() override { (void)platform::RemoveAll(root_); }
  std::string Path(const std::string& rel) const {
    return root_ + platform::kPathSeparator + platform::fstest::Native(rel);
  }
  void Put(const std::string& rel, const std::string& content = "x") const {
    platform::fstest::Put(root_, rel, content);
  }
  std::string root_;
};

TEST_F(PackCommandTest, WritesTheDefaultTargetAndSummary) {
  Put("p/plugin.json", kManifest);
  Put("p/bin/spin");
  // The file serves only to make the folder exist, so that it can become the working directory.
  Put("work/.keep");
  const auto cwd = std::filesystem::current_path();
  // The default target has no folder part and therefore lands in the working directory. This also
  // makes "../p" a valid path to the plugin.
  std::filesystem::current_path(FsPath(Path("work")));
  struct Case {
    const char* lang;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"de", {"../p"}, "Gepackt: spin-0.1.0.kxp (2 Dateien). Einreichen unter Konto → Meine Plugins.\n"},
      {"en",
       {"../p", "../p/any.name", "ignored"},
       "Packed: ../p/any.name (2 files). Submit it under Account → My plugins.\n"},
  };
  for (const auto& c : cases) {
    i18n::Set(c.lang);
    ::testing::internal::CaptureStdout();
    const Outcome outcome = runPack(c.args);
    // The capture is ended before the assertion that may leave the test, so standard output is not
    // left redirected.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    ASSERT_TRUE(outcome) << outcome.error().Text();
    EXPECT_EQ(*outcome, 0);
  }
  // The working directory lies inside the root that TearDown removes, so the old one is restored
  // first.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(Names(Path("work/spin-0.1.0.kxp")), (std::vector<std::string>{"bin/spin", "plugin.json"}));
  EXPECT_FALSE(Exists(Path("p/spin-0.1.0.kxp")));
  // This package was written into the very folder being packed, yet it must not list itself: two
  // names, matching the count of 2 in the summary.
  EXPECT_EQ(Names(Path("p/any.name")), (std::vector<std::string>{"bin/spin", "plugin.json"}));
}

TEST_F(PackCommandTest, FailsBeforeWritingAnything) {
  Put("p/plugin.json", kManifest);  // bin/spin is missing
  Put("q/plugin.json", kManifest);
  Put("q/bin/spin");
  // The cases fail at successive stages: the program check, the reading of the manifest, and the
  // packing itself, where the target is an existing folder.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{Path("p"), Path("x.kxp")}, "run.default: bin/spin fehlt"},
      {{Path("none"), Path("x.kxp")}, "plugin.json nicht gefunden in " + Path("none")},
      {{Path("q"), Path("q")}, Path("q") + ": " + platform::fstest::Why().isDir},
  };
  for (const auto& c : cases) {
    const Outcome outcome = runPack(c.args);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().Text(), c.err);
  }
  // The first two cases name this target, so its absence shows that they stopped before packing.
  EXPECT_FALSE(Exists(Path("x.kxp")));
}

TEST(Fail, PrintsTheTranslatedErrorLineAndReturnsOne) {
  struct Case {
    const char* lang;
    std::string line;
  } cases[] = {
      {"de", "Fehler: run.default: bin/spin fehlt\n"},
      {"en", "Error: run.default: bin/spin fehlt\n"},
  };
  for (const auto& c : cases) {
    i18n::Set(c.lang);
    ::testing::internal::CaptureStderr();
    // The text was already German when the error was made, so under "en" only the prefix changes.
    EXPECT_EQ(fail(platform::Error("run.default: bin/spin fehlt")), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
}

}  // namespace
}  // namespace kxplugin
