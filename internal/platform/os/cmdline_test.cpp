#include "internal/platform/os/cmdline.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::wincmd {
namespace {

TEST(EscapeArg, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"x y", R"("x y")"},
      {"tab\there", "\"tab\there\""},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\b)", R"(a\b)"},  // a backslash before anything but '"' stays single
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(two\\")", R"(two\\\\\")"},
      {R"("quoted")", R"(\"quoted\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(trail\)", R"(trail\)"},
      {R"(dir with space\)", R"("dir with space\\")"},  // doubled before the closing quote
      {R"(trail space\ )", R"("trail space\ ")"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {R"(C:\Program Files\kx\plugin.exe)", R"("C:\Program Files\kx\plugin.exe")"},
      {"\xc3\xbc\xe2\x82\xac", "\xc3\xbc\xe2\x82\xac"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeArg(c.in), c.want) << c.in;
}

// How the C runtime of the child splits its command line again, after the
// program name: blanks separate outside quotes, 2n backslashes and a '"' are
// n backslashes and a quote that opens or closes, 2n+1 backslashes and a '"'
// are n backslashes and a '"' of the argument, other backslashes are
// themselves.
std::vector<std::string> splitLikeTheChild(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, '\\');
        if (slashes == 0) arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
}

TEST(MakeCmdLine, TheChildGetsEveryArgumentBack) {
  const std::vector<std::string> args = {
      "x y",
      "",
      "*",
      R"(a"b)",
      R"(a\b)",
      R"(a\"b)",
      R"(trail\)",
      R"(trail space\ )",
      R"("quoted")",
      "tab\there",
      R"(\\server\share\)",
      "\xc3\xbc\xe2\x82\xac",
      R"(\")",
      R"(two\\)",
      R"(x\\" y)",
      "\"",
      " ",
  };
  std::vector<std::string> argv = {"C:\\Program Files\\kx\\plugin.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string line = MakeCmdLine(argv);
  ASSERT_TRUE(line.starts_with(R"("C:\Program Files\kx\plugin.exe" "x y" "" * a\"b )")) << line;
  const std::string rest = line.substr(line.find("\"x y\""));
  EXPECT_EQ(splitLikeTheChild(rest), args) << line;

  EXPECT_EQ(MakeCmdLine(std::vector<std::string>{}), "");
  EXPECT_EQ(MakeCmdLine(std::vector<std::string>{"p", "", ""}), R"(p "" "")");
}

}  // namespace
}  // namespace platform::wincmd
