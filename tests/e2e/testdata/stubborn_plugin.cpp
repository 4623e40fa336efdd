// A process plugin that will not end: it answers hello and resolve, then
// ignores shutdown, the end of its input and every request to stop (SIGTERM,
// SIGHUP, SIGINT; Ctrl-C and Ctrl-Break on Windows), and it has a child of
// its own that holds its output open. Only a forced end of the plugin and
// its children stops them.
//
// Run with "child" as its argument it is that child (on Windows, which
// cannot fork): it sleeps.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void sleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void ignoreStopRequests() {
#ifdef _WIN32
  SetConsoleCtrlHandler(nullptr, TRUE);
#else
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) std::signal(sig, SIG_IGN);
#endif
}

// A child that shares this program's standard streams.
void startChild(const char* self) {
#ifdef _WIN32
  (void)self;
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return;
  std::wstring cmd = L"\"" + std::wstring(path, n) + L"\" child";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(path, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
#else
  (void)self;
  if (::fork() == 0) sleepForever();
#endif
}

void answer(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  ignoreStopRequests();
  if (argc > 1 && std::strcmp(argv[1], "child") == 0) sleepForever();
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  startChild(argv[0]);
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (line.find("\"hello\"") != std::string::npos) answer("{\"id\":1,\"result\":{\"protocol\":1}}\n");
    if (line.find("\"resolve\"") != std::string::npos) {
      answer("{\"id\":2,\"result\":{\"links\":[{\"url\":\"http://127.0.0.1/x.bin\",\"size\":5}]}}\n");
    }
    line.clear();
  }
  sleepForever();
}
