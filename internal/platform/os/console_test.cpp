#include "internal/platform/os/console.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "internal/platform/os/fs_testing.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

namespace platform {
namespace {

#ifdef _WIN32
int openText(const std::string& path) { return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0600); }
#else
int openText(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); }
#endif

// What reaches a file that standard output is redirected to.
std::string writtenToStdout(const std::string& path, const std::string& text) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int fd = openText(path);
  EXPECT_GE(fd, 0);
  ::dup2(fd, 1);  // opened in text mode, as the C library starts a program
  ::close(fd);
  SetUpConsole();
  EXPECT_TRUE(WriteStd(stdout, text));
  ::dup2(saved, 1);
  ::close(saved);
  return fstest::Slurp(path);
}

TEST(Console, StandardOutputCarriesBytesUnchanged) {
  // Without binary mode every "\n" would reach the file as "\r\n".
  fstest::TempFolder d;
  const std::string text = "OK: Spin 0.1.0 (process), Domains: a.example\nGepackt: \xe2\x86\x92 x\r\n\n";
  EXPECT_EQ(writtenToStdout(d / "out.txt", text), text);
}

TEST(Console, CommandLineArgsStartWithTheProgram) {
  char prog[] = "kxplugin";
  char word[] = "check";
  char* argv[] = {prog, word, nullptr};
  const auto args = CommandLineArgs(2, argv);
#ifdef _WIN32
  // The process's own command line, whatever argv says.
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("kx_os_test"), std::string::npos) << args[0];
#else
  EXPECT_EQ(args, (std::vector<std::string>{"kxplugin", "check"}));
#endif
}

#ifndef _WIN32
TEST(Console, FailedWritesAreReported) {
  // A full disk: the bytes sit in the stream's buffer until the flush fails.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  auto st = WriteStd(full, "→ a.bin\n  http://h/a.bin\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "write /dev/stdout: no space left on device");
  EXPECT_FALSE(WriteStd(full, "again\n"));  // still full, still said
  std::fclose(full);

  // A pipe whose reader has gone, with SIGPIPE ignored as the tool ignores it.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::FILE* pipe = ::fdopen(fds[1], "w");
  ASSERT_NE(pipe, nullptr);
  st = WriteStd(pipe, "x\n");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrBrokenPipe)) << st.error().Text();
  std::fclose(pipe);
  ::sigaction(SIGPIPE, &old, nullptr);
}
#endif

}  // namespace
}  // namespace platform
