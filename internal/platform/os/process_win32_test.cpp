// Child processes on Windows. The children are this test program itself,
// started with "--kx-child <mode> ...": it then plays the child before any
// test runs (see childMain).

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/os/fs.h"
#include "internal/platform/os/linereader.h"
#include "internal/platform/os/process.h"
#include "internal/platform/os/process_testing.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/os/win32/win32_error.h"
#include "internal/platform/os/win32/win32_text.h"

namespace platform {
namespace {

std::vector<std::string> ownArgs() {
  int n = 0;
  wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(Narrow(w[i]));
  ::LocalFree(w);
  return args;
}

void put(HANDLE h, const std::string& s) {
  DWORD n = 0;
  ::WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

// Writes a file.
void put(const std::string& path, const std::string& content) {
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  put(h, content);
  ::CloseHandle(h);
}

std::string selfPath() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return Narrow(buf, n);
}

// Starts this program as a child of its own in `mode`, outside any pipe or,
// with `holdOutput`, with this one's standard output.
HANDLE startSelf(const std::string& mode, bool holdOutput = false) {
  std::wstring line = L"\"" + Widen(selfPath()) + L"\" --kx-child " + Widen(mode);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (holdOutput) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetHandleInformation(si.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION pi{};
  // Holding the output it needs no console: no console host joins its job.
  const DWORD flags = holdOutput ? DETACHED_PROCESS : CREATE_NO_WINDOW;
  if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, holdOutput ? TRUE : FALSE, flags, nullptr, nullptr, &si,
                       &pi) == 0) {
    return nullptr;
  }
  ::CloseHandle(pi.hThread);
  return pi.hProcess;
}

// The child's part. Modes:
//   args              its arguments after the mode, each followed by '|', then
//                     A, B (or "unset") and its folder; "oops" on stderr
//   env <prefix>...   the environment entries with one of the prefixes,
//                     compared without case
//   cat               copies its input to its output
//   exit <code>       exits with that code
//   sleep             waits forever
//   closein           closes its input, writes "closed", waits forever
//   spawn             starts "sleep" of its own, writes its id, waits forever
//   spawnexit         starts "sleep" of its own that holds its output,
//                     writes its id and ends
//   handles <value>   whether the handle value names anything here, and
//                     whether its three standard handles are pipes
int childMain(const std::vector<std::string>& a) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const std::string& mode = a[2];
  if (mode == "args") {
    std::string s;
    for (size_t i = 3; i < a.size(); ++i) s += a[i] + "|";
    auto var = [](const wchar_t* name) {
      wchar_t buf[512];
      ::SetLastError(0);
      const DWORD n = ::GetEnvironmentVariableW(name, buf, 512);
      if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::string("unset");
      return Narrow(buf, n);
    };
    wchar_t cwd[MAX_PATH];
    const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
    s += var(L"A") + "|" + var(L"B") + "|" + Narrow(cwd, n) + "\n";
    put(out, s);
    put(::GetStdHandle(STD_ERROR_HANDLE), "oops\n");
    return 0;
  }
  if (mode == "env") {
    std::string s;
    auto lower = [](std::string t) {
      for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return t;
    };
    for (const auto& e : Environ()) {
      for (size_t i = 3; i < a.size(); ++i) {
        if (lower(e).starts_with(lower(a[i]))) {
          s += e + "\n";
          break;
        }
      }
    }
    put(out, s);
    return 0;
  }
  if (mode == "cat") {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) != 0 && n > 0) {
      put(out, std::string(buf, n));
    }
    return 0;
  }
  if (mode == "exit") return static_cast<int>(std::stoul(a[3]));
  if (mode == "closein") {
    ::CloseHandle(::GetStdHandle(STD_INPUT_HANDLE));
    put(out, "closed\n");
    ::Sleep(INFINITE);
  }
  if (mode == "spawn") {
    put(::GetStdHandle(STD_ERROR_HANDLE), "early\n");
    const HANDLE g = startSelf("sleep");
    if (g == nullptr) return 9;
    put(out, std::to_string(::GetProcessId(g)) + "\n");
    ::Sleep(INFINITE);
  }
  if (mode == "spawnexit") {
    const HANDLE g = startSelf("sleep", true);
    if (g == nullptr) return 9;
    put(out, std::to_string(::GetProcessId(g)) + "\n");
    return 0;
  }
  if (mode == "handles") {
    const auto value = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(a[3])));
    DWORD flags = 0;
    std::string s = ::GetHandleInformation(value, &flags) != 0 ? "present" : "absent";
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      s += ::GetFileType(::GetStdHandle(which)) == FILE_TYPE_PIPE ? " pipe" : " other";
    }
    put(out, s + "\n");
    return 0;
  }
  if (mode == "sleep") ::Sleep(INFINITE);
  return 99;
}

// Runs before main: a child never reaches the tests.
const bool kIsChild = [] {
  const auto a = ownArgs();
  if (a.size() >= 3 && a[1] == "--kx-child") ::ExitProcess(static_cast<UINT>(childMain(a)));
  return false;
}();

Command child(const std::string& mode, std::vector<std::string> args = {}) {
  Command c{.program = selfPath(), .args = {"--kx-child", mode}};
  c.args.insert(c.args.end(), args.begin(), args.end());
  return c;
}

}  // namespace

Command proctest::CatCommand() { return child("cat"); }
Command proctest::SleepCommand() { return child("sleep"); }
void proctest::SetUpSystem() {}
// Every child of these tests runs in a job of its own or is ended by the
// test itself.
void proctest::CheckNoneLeft() {}

namespace {

using proctest::ProcessTest;

// Sets an environment variable of the host for the scope, or removes it.
class EnvVar {
 public:
  EnvVar(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buf[32768];
    ::SetLastError(0);
    const DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
    had_ = !(n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND);
    old_.assign(buf, n);
    ::SetEnvironmentVariableW(name, value);
  }
  ~EnvVar() { ::SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr); }

 private:
  std::wstring name_, old_;
  bool had_ = false;
};

TEST_F(ProcessTest, ArgumentsEnvironmentAndFolderReachTheChild) {
  auto dir = MakeTempDir("kx-proc-");
  ASSERT_TRUE(dir);
  // Arguments that the command line must quote and escape so that the
  // child's parser gives them back unchanged.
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
      "ü€😀",
      R"(\")",
      R"(two\\)",
  };
  Command c = child("args", args);
  c.dir = *dir;
  c.env = std::vector<std::string>{"A=1", "B=x", "a=2", "SYSTEMROOT=" + std::string(std::getenv("SYSTEMROOT"))};
  proctest::Ran r = run(c);
  std::string want;
  for (const auto& a : args) want += a + "|";
  wchar_t full[MAX_PATH];
  const DWORD n = ::GetFullPathNameW(Widen(*dir).c_str(), MAX_PATH, full, nullptr);
  // Names compare without case: "a=2" replaces "A=1".
  EXPECT_EQ(r.out, want + "2|x|" + Narrow(full, n) + "\n");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(ErrorText(r.status.Err()), "<nil>");
  ASSERT_TRUE(RemoveAll(*dir));
}

TEST_F(ProcessTest, EnvironmentOfTheChild) {
  EnvVar host(L"KX_PROC_TEST", L"host");
  // Without an environment of its own the child gets the host's.
  EXPECT_EQ(run(child("env", {"KX_PROC_TEST="})).out, "KX_PROC_TEST=host\n");
  // Names compare without case, the last entry wins; SYSTEMROOT is added
  // when missing, from the host's. (Wine then spells it SystemRoot in the
  // child, whatever it was given.)
  const std::string root = std::getenv("SYSTEMROOT");
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  const std::string added = run([&] {
                              Command c = child("env", {"KX_", "SYSTEMROOT="});
                              c.env = std::vector<std::string>{"KX_ONE=1", "kx_one=2", "KX_TWO=3"};
                              return c;
                            }())
                                .out;
  const std::string kx = "kx_one=2\nKX_TWO=3\n";
  EXPECT_EQ(added.substr(0, kx.size()), kx);
  EXPECT_EQ(lower(added.substr(std::min(kx.size(), added.size()))), lower("SYSTEMROOT=" + root + "\n"));
  // and left alone when present in any case.
  EXPECT_EQ(lower(run([&] {
                    Command c = child("env", {"SYSTEMROOT="});
                    c.env = std::vector<std::string>{"sysTemRoot=" + root};
                    return c;
                  }())
                      .out),
            lower("SystemRoot=" + root + "\n"));
  // The host's own list holds what the system block holds.
  bool found = false;
  for (const auto& e : Environ()) found = found || e == "KX_PROC_TEST=host";
  EXPECT_TRUE(found);
}

TEST_F(ProcessTest, ExitStatusTexts) {
  struct Case {
    std::string code, text;
  } cases[] = {
      {"0", "<nil>"},
      {"2", "exit status 2"},
      {"255", "exit status 255"},
      {"65535", "exit status 65535"},
      {"65536", "exit status 0x10000"},
      {"3221225786", "exit status 0xc000013a"},  // a console program ended by Ctrl-C
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(run(child("exit", {c.code})).status.Err()), c.text) << c.code;
  }
}

TEST_F(ProcessTest, StartFailuresAreReportedAtOnce) {
  auto dir = MakeTempDir("kx-proc-");
  ASSERT_TRUE(dir);
  put(*dir + R"(\garbage.exe)", std::string("MZ\x01\x02garbage", 11));
  const std::string self = selfPath();
  const proctest::StartFailure cases[] = {
      {{.program = R"(C:\nonexistent\prog)"}, R"(exec: "C:\\nonexistent\\prog": file does not exist)"},
      {{.program = R"(C:\nonexistent\prog.exe)"}, R"(exec: "C:\\nonexistent\\prog.exe": file does not exist)"},
      {{.program = *dir}, "exec: " + Quote(*dir) + ": file does not exist"},  // a folder is no program
      {{.program = *dir + R"(\garbage)"},
       "fork/exec " + *dir + R"(\garbage.exe: )" + WinErrorText(ERROR_BAD_EXE_FORMAT)},
      {{.program = "kx-no-such-program"}, R"(exec: "kx-no-such-program": executable file not found in %PATH%)"},
      {{.program = self, .dir = R"(C:\nonexistent)"}, R"(chdir C:\nonexistent: )" + WinErrorText(ERROR_FILE_NOT_FOUND)},
      {{.program = self, .args = {std::string("a\0b", 3)}}, "fork/exec " + self + ": invalid argument"},
      {{.program = self, .dir = std::string("C:\\\0x", 5)}, std::string("chdir C:\\\0x: invalid argument", 29)},
      {{.program = std::string("tr\0ue", 5)}, R"(exec: "tr\x00ue": executable file not found in %PATH%)"},
      {{.program = self, .env = std::vector<std::string>{std::string("A=\0", 3)}},
       "exec: environment variable contains NUL"},
      {{.program = ""}, "exec: no command"},
  };
  proctest::ExpectStartFailures(cases);
  ASSERT_TRUE(RemoveAll(*dir));
}

TEST_F(ProcessTest, LookPath) {
  auto dir = MakeTempDir("kx-path-");
  ASSERT_TRUE(dir);
  const std::string bin = *dir + R"(\bin)";
  const std::string cur = *dir + R"(\cur)";
  for (const auto& d : {bin, cur, bin + R"(\sub.exe)"}) ASSERT_NE(::CreateDirectoryW(Widen(d).c_str(), nullptr), 0);
  for (const auto& f : {bin + R"(\tool.exe)", bin + R"(\tool.bat)", bin + R"(\plain)", bin + R"(\notes.txt)",
                        cur + R"(\tool.exe)", cur + R"(\here.cmd)"}) {
    put(f, "");
  }
  wchar_t cwd[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, cwd), 0U);
  ASSERT_NE(::SetCurrentDirectoryW(Widen(cur).c_str()), 0);

  const std::string dot = ": cannot run executable found relative to current directory";
  const std::string missing = ": executable file not found in %PATH%";
  struct Case {
    std::wstring path;
    std::wstring pathext;  // empty: unset
    bool noDot;            // NoDefaultCurrentDirectoryInExePath set
    std::string name, want;
    bool ok;
  } cases[] = {
      // The current folder comes first, and what it holds is refused.
      {Widen(bin), L"", false, "tool", R"(exec: "tool")" + dot, false},
      {L"", L"", false, "here", R"(exec: "here")" + dot, false},
      // unless PATH leads to the very same file
      {Widen(cur), L"", false, "tool", cur + R"(\tool.exe)", true},
      {Widen(bin), L"", true, "tool", bin + R"(\tool.exe)", true},
      // The extensions in their order, lower-cased, a missing dot added.
      {Widen(bin), L".BAT;.EXE", true, "tool", bin + R"(\tool.bat)", true},
      {Widen(bin), L"bat", true, "tool", bin + R"(\tool.bat)", true},
      {Widen(bin), L";;.exe;", true, "tool", bin + R"(\tool.exe)", true},
      {Widen(bin), L"", true, "tool.bat", bin + R"(\tool.bat)", true},
      {Widen(bin), L"", true, "notes.txt", bin + R"(\notes.txt)", true},  // an extension of its own counts too
      {Widen(bin), L"", true, "plain", R"(exec: "plain")" + missing, false},
      {Widen(bin), L"", true, "sub", R"(exec: "sub")" + missing, false},  // a folder is never a program
      {L"C:\\nonexistent;\"" + Widen(bin) + L"\"", L"", true, "tool", bin + R"(\tool.exe)", true},
      {L"..\\bin", L"", true, "tool", R"(exec: "tool")" + dot, false},
      {L"", L"", true, "tool", R"(exec: "tool")" + missing, false},
      // A name with a separator or a drive is checked as it is.
      {L"", L"", false, bin + R"(\tool)", bin + R"(\tool.exe)", true},
      {L"", L"", false, bin + R"(/tool.bat)", bin + R"(/tool.bat)", true},
      {L"", L"", false, R"(.\here)", R"(.\here.cmd)", true},
      {L"", L"", false, R"(.\gone)", R"(exec: ".\\gone": file does not exist)", false},
      {L"", L"", false, bin + R"(\plain)", "exec: " + Quote(bin + R"(\plain)") + ": file does not exist", false},
  };
  for (const auto& c : cases) {
    EnvVar path(L"PATH", c.path.c_str());
    EnvVar ext(L"PATHEXT", c.pathext.empty() ? nullptr : c.pathext.c_str());
    EnvVar noDot(L"NoDefaultCurrentDirectoryInExePath", c.noDot ? L"" : nullptr);
    auto got = LookPath(c.name);
    EXPECT_EQ(got.has_value(), c.ok) << Narrow(c.path) << " " << c.name;
    EXPECT_EQ(got ? *got : got.error().Text(), c.want) << Narrow(c.path) << " " << c.name;
  }
  ASSERT_NE(::SetCurrentDirectoryW(cwd), 0);
  ASSERT_TRUE(RemoveAll(*dir));
}

TEST_F(ProcessTest, StartLooksUpBareNamesAndRelativePrograms) {
  auto dir = MakeTempDir("kx-path-");
  ASSERT_TRUE(dir);
  const std::string bin = *dir + R"(\bin)";
  ASSERT_NE(::CreateDirectoryW(Widen(bin).c_str(), nullptr), 0);
  ASSERT_NE(::CopyFileW(Widen(selfPath()).c_str(), Widen(bin + R"(\kxtool.exe)").c_str(), TRUE), 0);
  {
    EnvVar path(L"PATH", Widen(bin).c_str());
    EnvVar noDot(L"NoDefaultCurrentDirectoryInExePath", L"");
    proctest::Ran r = run({.program = "kxtool", .args = {"--kx-child", "exit", "7"}});
    EXPECT_EQ(ErrorText(r.status.Err()), "exit status 7");
  }
  // A relative program is found against the child's folder, its extension
  // added.
  proctest::Ran rel = run({.program = R"(bin\kxtool)", .args = {"--kx-child", "exit", "8"}, .dir = *dir});
  EXPECT_EQ(ErrorText(rel.status.Err()), "exit status 8");
  auto missing = SystemProcessStarter()->Start({.program = R"(bin\other)", .dir = *dir});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "exec: " + Quote(*dir + R"(\bin\other)") + ": file does not exist");
  ASSERT_TRUE(RemoveAll(*dir));
}

TEST_F(ProcessTest, DataBeyondThePipeBufferGoesThroughWhole) {
  // Bigger than the pipe's buffer both ways: the writer waits for the reader.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  auto p = start(child("cat"));
  ASSERT_TRUE(p);
  std::string got;
  std::thread reader([&] { got = proctest::ReadAll(p->Stdout()); });
  ASSERT_TRUE(p->Write(Context(), big));
  ASSERT_TRUE(p->CloseStdin());
  reader.join();
  EXPECT_TRUE(got == big) << got.size();
  EXPECT_EQ(ErrorText(p->Wait().Err()), "<nil>");
}

TEST_F(ProcessTest, WriteToAGoneChildIsAnError) {
  auto p = start(child("closein"));
  ASSERT_TRUE(p);
  LineReader lines(p->Stdout(), 64, 64);
  auto first = lines.Next(Context());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "closed");
  auto w = p->Write(Context(), "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "write |1: broken pipe");
  p->Kill();
  (void)p->Wait();
}

TEST_F(ProcessTest, KillEndsTheChildsOwnChildrenThroughItsJob) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own);
    Command c = child("spawn");
    c.ownGroup = own;
    c.dieWithHost = !own;  // either puts the child into a job of its own
    auto p = start(c);
    ASSERT_TRUE(p);
    LineReader lines(p->Stdout(), 64, 64);
    auto first = lines.Next(Context());
    ASSERT_TRUE(first);
    const DWORD id = static_cast<DWORD>(std::stoul(std::string(first->text)));
    // The grandchild cannot have ended yet: its parent still waits for it.
    HANDLE g = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    ASSERT_NE(g, nullptr);
    p->Kill();
    EXPECT_EQ(ErrorText(p->Wait().Err()), "exit status 1");
    EXPECT_EQ(::WaitForSingleObject(g, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_NE(::GetExitCodeProcess(g, &code), 0);
    EXPECT_EQ(code, 1U);
    ::CloseHandle(g);
    // What the child wrote before is still there.
    EXPECT_EQ(proctest::ReadAll(p->Stderr()), "early\n");
    p->Kill();  // after the end: nothing to hit
  }
}

// A descendant that holds the output of a child that has ended is ended by
// Wait through the job: the output ends, after what the child wrote.
TEST_F(ProcessTest, DescendantsEndWithTheChildThroughItsJob) {
  Command c = child("spawnexit");
  c.ownGroup = true;
  c.endDescendants = true;
  auto p = start(c);
  ASSERT_TRUE(p);
  EXPECT_EQ(ErrorText(p->Wait().Err()), "<nil>");
  EXPECT_EQ(p->EndedDescendants(), 1);
  const std::string out = proctest::ReadAll(p->Stdout());
  ASSERT_TRUE(out.ends_with("\n")) << out;
  HANDLE g = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(std::stoul(out)));
  if (g != nullptr) {  // gone already, or its id is kept while it is ending
    EXPECT_EQ(::WaitForSingleObject(g, 60000), WAIT_OBJECT_0);
    ::CloseHandle(g);
  }
}

TEST_F(ProcessTest, DestroyingARunningProcessEndsItsJob) {
  Command c = child("spawn");
  c.ownGroup = true;
  c.dieWithHost = true;
  auto p = start(c);
  ASSERT_TRUE(p);
  LineReader lines(p->Stdout(), 64, 64);
  auto first = lines.Next(Context());
  ASSERT_TRUE(first);
  HANDLE g = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(std::string(first->text))));
  ASSERT_NE(g, nullptr);
  p.reset();
  EXPECT_EQ(::WaitForSingleObject(g, 60000), WAIT_OBJECT_0);
  ::CloseHandle(g);
}

TEST_F(ProcessTest, OnlyTheThreePipesReachTheChild) {
  // A handle the host made inheritable, as some libraries do: the child must
  // neither hold it nor keep its pipe open.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  ASSERT_NE(::CreatePipe(&r, &w, &inherit, 0), 0);
  // Another child running at the same time must not get this one's pipes.
  auto other = start(child("cat"));
  ASSERT_TRUE(other);
  proctest::Ran ran = run(child("handles", {std::to_string(reinterpret_cast<uintptr_t>(w))}));
  EXPECT_EQ(ran.out, "absent pipe pipe pipe\n");
  ASSERT_TRUE(other->CloseStdin());
  EXPECT_EQ(proctest::ReadAll(other->Stdout()), "");
  (void)other->Wait();
  // No copy of the write end is left anywhere: the pipe ends at once.
  ::CloseHandle(w);
  char buf[1];
  DWORD n = 0;
  EXPECT_EQ(::ReadFile(r, buf, 1, &n, nullptr), 0);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ::CloseHandle(r);
}

}  // namespace
}  // namespace platform
