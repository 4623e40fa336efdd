/*
 * Checks parseTestFlags through two tables, one for inputs that yield flags and one for inputs
 * that yield an exit status. Each case gets its own Captured stream, so the text compared at the
 * end comes from that single call. Both sides of the variant are covered, along with what the user
 * sees on the stream.
 */
#include "cmd/kxplugin/flags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kxplugin {
namespace {

// What the parser wrote to its error stream.
class Captured {
 public:
  // The temporary file is open for both writing and reading and disappears when the destructor
  // closes it, so one handle serves the parser and text().
  Captured() : f_(std::tmpfile()) {}
  ~Captured() { std::fclose(f_); }
  std::FILE* file() const { return f_; }
  std::string text() const {
    // C requires a flush or a reposition between writing and reading the same stream; the rewind
    // then makes the read start at the first byte.
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f_)) > 0;) s.append(buf, n);
    return s;
  }

 private:
  std::FILE* f_;
};

TEST(TestFlags, ReadsValuesFormsAndStops) {
  struct Case {
    std::vector<std::string> args;
    TestFlags want;
  } cases[] = {
      {{}, {}},
      {{"-user", "u", "-pass", "p", "-apikey", "k", "-v"}, {"u", "p", "k", true}},
      {{"--user=u", "-pass=a=b", "--v"}, {"u", "a=b", "", true}},
      {{"-user", "a", "-user", "b"}, {"b", "", "", false}},  // the last one wins
      {{"-user", "-v"}, {"-v", "", "", false}},              // a value may look like a flag
      {{"-user="}, {"", "", "", false}},
      {{"-v=false"}, {}},
      {{"-v", "-v=0"}, {}},
      {{"-v=T"}, {"", "", "", true}},
      {{"extra", "-v"}, {}},  // the first non-flag ends the flags
      {{"-", "-v"}, {}},      // so does a lone dash
      {{"--", "-v"}, {}},     // and "--", after itself
      {{"-v", "--", "-user", "x"}, {"", "", "", true}},
  };
  for (const auto& c : cases) {
    Captured err;
    auto r = parseTestFlags(c.args, err.file());
    // std::get throws on the wrong alternative, so this has to be settled first; a failure ends
    // the whole test, not just this case.
    ASSERT_TRUE(std::holds_alternative<TestFlags>(r)) << testing::PrintToString(c.args);
    const auto& f = std::get<TestFlags>(r);
    EXPECT_EQ(f.user, c.want.user);
    EXPECT_EQ(f.pass, c.want.pass);
    EXPECT_EQ(f.apikey, c.want.apikey);
    EXPECT_EQ(f.verbose, c.want.verbose) << testing::PrintToString(c.args);
    // Successful parsing must leave the error stream untouched.
    EXPECT_EQ(err.text(), "");
  }
}

TEST(TestFlags, ErrorsAndHelpPrintTheSummary) {
  // Spelled out rather than taken from testFlagsSummary, so that a changed layout or a new flag
  // fails here until this copy is updated too.
  const std::string summary =
      "Usage of test:\n"
      "  -apikey string\n    \t\n"
      "  -pass string\n    \t\n"
      "  -user string\n    \t\n"
      "  -v\t\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;  // before the summary
  } cases[] = {
      {{"-x"}, 2, "flag provided but not defined: -x\n"},
      {{"--verbose=1"}, 2, "flag provided but not defined: -verbose\n"},
      {{"-user"}, 2, "flag needs an argument: -user\n"},
      {{"-v=yes"}, 2, "invalid boolean value \"yes\" for -v: parse error\n"},
      {{"---v"}, 2, "bad flag syntax: ---v\n"},
      {{"-=x"}, 2, "bad flag syntax: -=x\n"},
      {{"-h"}, 0, ""},
      {{"-v", "--help"}, 0, ""},
      {{"-help=x"}, 0, ""},
  };
  for (const auto& c : cases) {
    Captured err;
    auto r = parseTestFlags(c.args, err.file());
    ASSERT_TRUE(std::holds_alternative<int>(r)) << testing::PrintToString(c.args);
    EXPECT_EQ(std::get<int>(r), c.status);
    // Comparing the whole text also proves that the reason comes first and the summary appears
    // exactly once. For help the line is empty, so the summary must stand alone.
    EXPECT_EQ(err.text(), c.line + summary);
  }
}

}  // namespace
}  // namespace kxplugin
