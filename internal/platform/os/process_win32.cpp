// Child processes on Windows. The program search, the command line, the
// environment and the error texts follow Go's os/exec on Windows, so a
// plugin author sees what the download manager itself would report.
//
// Pipes: each standard stream is a named pipe instance made the way an
// anonymous pipe is (the reading end is the server, the writing end the
// client), with the host's end opened for overlapped I/O, so that a blocked
// read or write can be cancelled by its context, by CloseStdin or by Kill.
// The child's ends are synchronous, as programs expect of their standard
// streams.
//
// Only the three pipe ends are inherited: the handle list of the start
// attributes names them and nothing else, whatever else the host holds
// inheritable. A child with a group of its own or one that must die with
// the host runs in a job object of its own: Kill ends the whole job, and
// closing the job's last handle (the host ends, by crash included) kills
// what is left in it.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <unordered_set>
#include <vector>

#include "internal/platform/os/cmdline.h"
#include "internal/platform/os/path.h"
#include "internal/platform/os/process.h"
#include "internal/platform/os/process_internal.h"
#include "internal/platform/text/ascii.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/os/win32/win32_error.h"
#include "internal/platform/os/win32/win32_handle.h"
#include "internal/platform/os/win32/win32_text.h"

namespace platform {

namespace {

// Go's own error values where Windows has no code of its own.
constexpr const char* kInvalidArgument = "invalid argument";
constexpr const char* kNotExist = "file does not exist";
constexpr const char* kPermission = "permission denied";

Error opError(std::string_view op, std::string_view path, std::string_view text) {
  std::string t(op);
  t += ' ';
  t += path;
  t += ": ";
  t += text;
  return Error(std::move(t));
}

Error execError(std::string_view name, std::string_view reason) {
  return Error("exec: " + Quote(name) + ": " + std::string(reason));
}

// ---- Paths with Go's filepath rules for Windows (path.h) ----

// A name without a folder or volume: what filepath.Base leaves unchanged.
bool isBare(std::string_view p) {
  return !p.empty() && p.find_first_of("\\/") == std::string_view::npos && VolumeNameLen(p) == 0;
}

// filepath.SplitList: ';' separates, except inside double quotes, which are
// then removed.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  std::string cur;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

// An environment variable of the host; nullopt when it is not set (an empty
// value counts as set).
std::optional<std::string> getEnv(const wchar_t* name) {
  std::wstring buf(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buf.size()) return Narrow(buf.data(), n);
    buf.resize(n);
  }
}

// os.Stat's verdict, links followed: the system's error text, or whether
// the path is a folder.
struct StatResult {
  bool ok = false;
  bool dir = false;
  std::string err;
};

StatResult statPath(const std::string& path) {
  StatResult r;
  if (HasNul(path) || path.empty()) {
    r.err = path.empty() ? WinErrorText(ERROR_PATH_NOT_FOUND) : kInvalidArgument;
    return r;
  }
  const std::wstring w = Widen(path);
  WIN32_FILE_ATTRIBUTE_DATA fa{};
  if (::GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &fa) == 0) {
    r.err = WinErrorText(::GetLastError());
    return r;
  }
  DWORD attrs = fa.dwFileAttributes;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WinHandle f(::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!f || ::GetFileInformationByHandle(f.h, &info) == 0) {
      r.err = WinErrorText(::GetLastError());
      return r;
    }
    attrs = info.dwFileAttributes;
  }
  r.ok = true;
  r.dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return r;
}

// Go's chkStat: an existing entry that is not a folder; the error text else.
std::optional<std::string> chkStat(const std::string& file) {
  const StatResult st = statPath(file);
  if (!st.ok) return "GetFileAttributesEx " + file + ": " + st.err;
  if (st.dir) return std::string(kPermission);
  return std::nullopt;
}

bool hasExt(std::string_view file) {
  const size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  const size_t sep = file.find_last_of(":\\/");
  return sep == std::string_view::npos || sep < dot;
}

// Go's findExecutable for Windows: the name itself when it has an
// extension, else (and after that) the name with each of `exts`.
Result<std::string> findExecutable(const std::string& file, const std::vector<std::string>& exts) {
  if (exts.empty()) {
    if (auto e = chkStat(file)) return Fail(*e);
    return file;
  }
  if (hasExt(file) && !chkStat(file)) return file;
  for (const auto& e : exts) {
    std::string f = file + e;
    if (!chkStat(f)) return f;
  }
  return Fail(kNotExist);
}

std::vector<std::string> pathExts() {
  const auto x = getEnv(L"PATHEXT");
  if (!x || x->empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> exts;
  const std::string lower = LowerASCII(*x);
  std::string_view rest = lower;
  while (true) {
    const size_t semi = rest.find(';');
    std::string e(rest.substr(0, semi));
    if (!e.empty()) exts.push_back(e[0] == '.' ? e : "." + e);
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return exts;
}

// The same file, as os.SameFile decides: volume and file index, links not
// followed.
bool sameFile(const std::string& a, const std::string& b) {
  auto id = [](const std::string& p, BY_HANDLE_FILE_INFORMATION& info) {
    WinHandle f(::CreateFileW(Widen(p).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return f && ::GetFileInformationByHandle(f.h, &info) != 0;
  };
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!id(a, ia) || !id(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

Result<std::string> fullPath(const std::string& p) {
  if (HasNul(p)) return Fail(kInvalidArgument);
  const std::wstring w = Widen(p);
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(w.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return Fail(WinErrorText(::GetLastError()));
    if (n < buf.size()) return Narrow(buf.data(), n);
    buf.resize(n);
  }
}

// syscall's joinExeDirAndFName: CreateProcess looks the program up from the
// host's folder, not the child's, so a relative program is made absolute
// against the child's folder first.
Result<std::string> joinExeDirAndFName(const std::string& dir, const std::string& p) {
  if (p.empty()) return Fail(kInvalidArgument);
  if (p.size() > 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1])) return p;
  auto normalized = [&]() -> Result<std::string> {
    auto d = fullPath(dir);
    if (!d) return d;
    if (d->size() > 2 && IsPathSeparator((*d)[0]) && IsPathSeparator((*d)[1])) return Fail(kInvalidArgument);
    return d;
  };
  if (p.size() > 1 && p[1] == ':') {
    if (p.size() == 2) return Fail(kInvalidArgument);
    if (IsPathSeparator(p[2])) return p;
    auto d = normalized();
    if (!d) return d;
    if (UpperASCII(p[0]) == UpperASCII((*d)[0])) return fullPath(*d + "\\" + p.substr(2));
    return fullPath(p);
  }
  auto d = normalized();
  if (!d) return d;
  if (IsPathSeparator(p[0])) return fullPath(d->substr(0, 2) + p);
  return fullPath(*d + "\\" + p);
}

// os/exec's lookExtensions: the program with the extension the search adds,
// looked up against the child's folder when it is relative.
Result<std::string> lookExtensions(std::string path, const std::string& dir) {
  if (isBare(path)) path = ".\\" + path;
  if (dir.empty() || VolumeNameLen(path) != 0 || (path.size() > 1 && IsPathSeparator(path[0]))) return LookPath(path);
  const std::string dirAndPath = JoinPath(dir, path);
  auto lp = LookPath(dirAndPath);
  if (!lp) return lp;
  std::string ext = lp->starts_with(dirAndPath) ? lp->substr(dirAndPath.size()) : std::string();
  return path + ext;
}

// Entries with the same name, compared without case as Windows does: the
// last one wins, at its own position. SYSTEMROOT is added when missing, as
// Go does: many programs fail without it.
Result<std::vector<std::string>> childEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  bool nul = false;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    const std::string& kv = *it;
    if (HasNul(kv)) {
      nul = true;
      continue;
    }
    size_t eq = kv.find('=');
    if (eq == 0) eq = kv.find('=', 1);  // "=C:=C:\x": the name keeps its leading '='
    if (eq == std::string::npos) {
      if (!kv.empty()) out.push_back(kv);
      continue;
    }
    if (!seen.insert(LowerASCII(kv.substr(0, eq))).second) continue;
    out.push_back(kv);
  }
  if (nul) return Fail("exec: environment variable contains NUL");
  std::reverse(out.begin(), out.end());
  const bool hasRoot = std::any_of(out.begin(), out.end(), [](const std::string& kv) {
    const size_t eq = kv.find('=');
    return eq != std::string::npos && LowerASCII(kv.substr(0, eq)) == "systemroot";
  });
  if (!hasRoot) out.push_back("SYSTEMROOT=" + getEnv(L"SYSTEMROOT").value_or(""));
  return out;
}

std::wstring envBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const auto& kv : env) {
    block += Widen(kv);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// ---- Pipes ----

constexpr DWORD kPipeBuffer = 64 * 1024;
std::atomic<uint64_t> gPipeSerial{0};

struct PipeEnds {
  WinHandle host;   // overlapped
  WinHandle child;  // synchronous, inheritable
};

// A pipe whose host end reads (`hostReads`) or writes. The reading end is
// the server, as with anonymous pipes, so the reader sees the end of the
// stream once every writer has closed, after the data still buffered.
Result<PipeEnds> makePipe(bool hostReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = L"\\\\.\\pipe\\kx-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(gPipeSerial.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
    const DWORD serverMode =
        PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | (hostReads ? FILE_FLAG_OVERLAPPED : 0);
    WinHandle server(::CreateNamedPipeW(name.c_str(), serverMode,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                        kPipeBuffer, kPipeBuffer, 0, hostReads ? nullptr : &inherit));
    if (!server) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY) continue;  // the name is taken
      return Fail("pipe: " + WinErrorText(e));
    }
    WinHandle client(::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                   hostReads ? &inherit : nullptr, OPEN_EXISTING, hostReads ? 0 : FILE_FLAG_OVERLAPPED,
                                   nullptr));
    if (!client) return Fail("pipe: " + WinErrorText(::GetLastError()));
    PipeEnds ends;
    if (hostReads) {
      ends.host = std::move(server);
      ends.child = std::move(client);
    } else {
      ends.host = std::move(client);
      ends.child = std::move(server);
    }
    return ends;
  }
  return Fail("pipe: no free pipe name");
}

// One overlapped transfer that `begin` starts on `h` (a ReadFile or
// WriteFile with the OVERLAPPED it is given), cancelled when `wake` is set
// before it completes. The bytes moved, and ERROR_SUCCESS or the error:
// ERROR_OPERATION_ABORTED when woken.
template <class Begin>
std::pair<DWORD, DWORD> transfer(HANDLE h, HANDLE done, HANDLE wake, Begin begin) {
  OVERLAPPED ov{};
  ov.hEvent = done;
  ::ResetEvent(done);
  DWORD n = 0;
  BOOL ok = begin(&ov);
  DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
  if (ok || err == ERROR_IO_PENDING) {
    // A wait that fails (an event that could not be made) must not pass for
    // a wake-up, or the caller would try again for ever.
    DWORD waitErr = ERROR_SUCCESS;
    if (!ok) {
      HANDLE events[2] = {done, wake};
      const DWORD w = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (w == WAIT_FAILED) waitErr = ::GetLastError();
      if (w != WAIT_OBJECT_0) ::CancelIoEx(h, &ov);
    }
    ok = ::GetOverlappedResult(h, &ov, &n, TRUE);
    err = ok ? ERROR_SUCCESS : ::GetLastError();
    if (waitErr != ERROR_SUCCESS && err == ERROR_OPERATION_ABORTED) err = waitErr;
  }
  return {n, err};
}

bool isPipeEnd(DWORD e) { return e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED; }

class PipeReader final : public Reader {
 public:
  PipeReader(WinHandle h, const std::atomic<bool>& killed)
      : h_(std::move(h)),
        done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        killed_(killed) {}

  Result<size_t> Read(const Context& ctx, std::span<char> buf) override {
    std::stop_callback onEnd(ctx.StopToken(), [this] { Wake(); });
    const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1U << 30));
    for (;;) {
      // Buffered output is handed out first, so a kill loses nothing written.
      if (killed_.load()) {
        DWORD avail = 0;
        if (::PeekNamedPipe(h_.h, nullptr, 0, nullptr, &avail, nullptr) == 0 || avail == 0) return 0;
      }
      if (auto e = ctx.Err(); !e) return Fail(e.error());
      const auto [n, err] = transfer(h_.h, done_.h, wake_.h,
                                     [&](OVERLAPPED* ov) { return ::ReadFile(h_.h, buf.data(), want, nullptr, ov); });
      if (err == ERROR_SUCCESS) {
        if (n > 0) return static_cast<size_t>(n);
        continue;  // a write of nothing
      }
      if (err == ERROR_OPERATION_ABORTED) continue;  // woken: look at why
      if (isPipeEnd(err) || err == ERROR_HANDLE_EOF) return 0;
      return Fail(opError("read", "|0", WinErrorText(err)));
    }
  }

  void Wake() const { ::SetEvent(wake_.h); }

 private:
  WinHandle h_;
  WinHandle done_;  // the overlapped read completed
  WinHandle wake_;  // a read in progress looks at its context and the kill
  const std::atomic<bool>& killed_;
};

struct Spawned {
  WinHandle process, job;
  DWORD pid = 0;
  WinHandle in, out, err;
};

class WinProcess final : public Process {
 public:
  WinProcess(Spawned s, bool endDescendants)
      : process_(std::move(s.process)),
        job_(std::move(s.job)),
        pid_(static_cast<int>(s.pid)),
        endDescendants_(endDescendants),
        in_(std::move(s.in)),
        inDone_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        inWake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        out_(std::move(s.out), killed_),
        err_(std::move(s.err), killed_) {}

  ~WinProcess() override {
    if (!exit_.Reaped()) {
      Kill();
      (void)Wait();
    }
  }

  int Pid() const override { return pid_; }

  Status Write(const Context& ctx, std::string_view data) override {
    std::stop_callback onEnd(ctx.StopToken(), [this] { ::SetEvent(inWake_.h); });
    std::lock_guard lk(inMu_);
    while (!data.empty()) {
      if (!in_ || closing_.load() || killing_.load()) return Fail("write |1: file already closed");
      if (auto e = ctx.Err(); !e) return e;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1U << 30));
      const auto [n, err] = transfer(in_.h, inDone_.h, inWake_.h, [&](OVERLAPPED* ov) {
        return ::WriteFile(in_.h, data.data(), chunk, nullptr, ov);
      });
      data.remove_prefix(std::min<size_t>(n, data.size()));
      if (err == ERROR_SUCCESS || err == ERROR_OPERATION_ABORTED) continue;  // aborted: woken, the loop looks at why
      if (killing_.load()) return Fail("write |1: file already closed");     // the pipe went with the child
      if (isPipeEnd(err)) return Fail("write |1: broken pipe");
      return Fail(opError("write", "|1", WinErrorText(err)));
    }
    return {};
  }

  Status CloseStdin() override {
    closing_.store(true);
    ::SetEvent(inWake_.h);
    std::lock_guard lk(inMu_);  // a blocked writer gives up and leaves first
    if (!in_) return Fail("close |1: file already closed");
    in_.reset();
    return {};
  }

  Reader& Stdout() override { return out_; }
  Reader& Stderr() override { return err_; }

  ExitStatus Wait() override {
    return exit_.Get(
        [this] {
          ExitStatus st;
          DWORD code = 0;
          const bool ok = ::WaitForSingleObject(process_.h, INFINITE) == WAIT_OBJECT_0 &&
                          ::GetExitCodeProcess(process_.h, &code) != 0;
          st.code = ok ? static_cast<int>(code) : -1;
          // The job holds whatever the child started, wherever it went.
          if (endDescendants_ && job_ && noteDescendants()) {
            ::TerminateJobObject(job_.h, static_cast<UINT>(KilledStatus().code));
          }
          return st;
        },
        [](const ExitStatus&) {});
  }

  int EndedDescendants() const override { return ended_.load(); }

  // Counts the descendants still in the job, before they are ended, unless
  // an earlier end counted them; whether there are any.
  bool noteDescendants() {
    const int n = othersInJob();
    int none = 0;
    if (n > 0) ended_.compare_exchange_strong(none, n);
    return n > 0;
  }

  // The processes in the job besides the child (which may still be listed
  // for a moment after it has ended), a console host it caused included.
  int othersInJob() const {
    constexpr DWORD kMax = 4096;
    std::vector<unsigned char> buf(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + kMax * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf.data());
    if (::QueryInformationJobObject(job_.h, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buf.size()),
                                    nullptr) == 0 &&
        ::GetLastError() != ERROR_MORE_DATA) {
      return 0;
    }
    int n = 0;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
      n += list->ProcessIdList[i] != static_cast<ULONG_PTR>(pid_) ? 1 : 0;
    }
    if (list->NumberOfAssignedProcesses > list->NumberOfProcessIdsInList) {
      n += static_cast<int>(list->NumberOfAssignedProcesses - list->NumberOfProcessIdsInList);
    }
    return n;
  }

  void EndStreams() override {
    killing_.store(true);
    killed_.store(true);
    ::SetEvent(inWake_.h);
    out_.Wake();
    err_.Wake();
  }

  void Kill() override {
    // The handles stay open until the object goes, so neither can name a
    // process or job that came after this one. Ending the job also ends
    // what the child left behind in it after it ended itself.
    killing_.store(true);
    if (job_) {
      if (endDescendants_) (void)noteDescendants();
      ::TerminateJobObject(job_.h, static_cast<UINT>(KilledStatus().code));
    } else {
      exit_.WhileRunning([this] { ::TerminateProcess(process_.h, static_cast<UINT>(KilledStatus().code)); });
    }
    killed_.store(true);
    ::SetEvent(inWake_.h);
    out_.Wake();
    err_.Wake();
  }

 private:
  const WinHandle process_;
  const WinHandle job_;  // null without a group of its own
  const int pid_;
  const bool endDescendants_;
  std::atomic<int> ended_{0};
  ExitOnce exit_;

  std::atomic<bool> killing_{false};  // set before the kill: a write it breaks fails as closed
  std::atomic<bool> killed_{false};   // set after it: reads give what was written before
  std::atomic<bool> closing_{false};
  std::mutex inMu_;  // guards in_; held by a write for its whole length
  WinHandle in_;
  WinHandle inDone_;  // the overlapped write completed
  WinHandle inWake_;  // ends a blocked write: CloseStdin, Kill, the end of its context
  PipeReader out_, err_;
};

struct Prepared {
  std::string path;    // what errors name: the program after the search
  std::wstring argv0;  // absolute when the child has a folder of its own
  std::wstring cmdLine;
  std::wstring dir;
  std::wstring env;
  bool ownGroup = false;
  bool job = false;
  bool killOnClose = false;
};

Result<Prepared> prepare(const Command& cmd) {
  if (cmd.program.empty()) return Fail("exec: no command");
  std::string path = cmd.program;
  if (isBare(path)) {
    auto found = LookPath(path);
    if (!found) return Fail(found.error());
    path = *found;
  }
  auto lp = lookExtensions(path, cmd.dir);
  if (!lp) return Fail(lp.error());
  path = *lp;

  auto env = childEnv(cmd.env ? *cmd.env : Environ());
  if (!env) return Fail(env.error());
  if (!cmd.dir.empty()) {
    const StatResult st = statPath(cmd.dir);
    if (!st.ok) return Fail(opError("chdir", cmd.dir, st.err));
  }

  Prepared p;
  p.path = path;
  std::string argv0 = path;
  if (!cmd.dir.empty()) {
    auto joined = joinExeDirAndFName(cmd.dir, path);
    if (!joined) return Fail(opError("fork/exec", path, joined.error().Text()));
    argv0 = *joined;
  }
  std::vector<std::string> argv{cmd.program};
  argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
  const std::string line = wincmd::MakeCmdLine(argv);
  if (HasNul(argv0) || HasNul(line) || HasNul(cmd.dir)) return Fail(opError("fork/exec", path, kInvalidArgument));
  p.argv0 = Widen(argv0);
  p.cmdLine = Widen(line);
  p.dir = Widen(cmd.dir);
  p.env = envBlock(*env);
  p.ownGroup = cmd.ownGroup;
  p.job = cmd.ownGroup || cmd.dieWithHost;
  p.killOnClose = cmd.dieWithHost;
  return p;
}

Result<WinHandle> makeJob(bool killOnClose) {
  WinHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return Fail(WinErrorText(::GetLastError()));
  if (killOnClose) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits) == 0) {
      return Fail(WinErrorText(::GetLastError()));
    }
  }
  return job;
}

// The child's ends are inheritable from their creation until they close at
// the end of the start; the handle list keeps them from children that other
// threads start meanwhile.
Result<Spawned> spawn(Prepared& p) {
  auto in = makePipe(false);
  if (!in) return Fail(in.error());
  auto out = makePipe(true);
  if (!out) return Fail(out.error());
  auto err = makePipe(true);
  if (!err) return Fail(err.error());

  WinHandle job;
  if (p.job) {
    auto j = makeJob(p.killOnClose);
    if (!j) return Fail(opError("fork/exec", p.path, j.error().Text()));
    job = std::move(*j);
  }

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrStore(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
  if (::InitializeProcThreadAttributeList(attrs, 1, 0, &size) == 0) {
    return Fail(opError("fork/exec", p.path, WinErrorText(::GetLastError())));
  }
  HANDLE inherited[3] = {in->child.h, out->child.h, err->child.h};
  if (::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                  nullptr) == 0) {
    const DWORD e = ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    return Fail(opError("fork/exec", p.path, WinErrorText(e)));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in->child.h;
  si.StartupInfo.hStdOutput = out->child.h;
  si.StartupInfo.hStdError = err->child.h;
  si.lpAttributeList = attrs;
  // Hidden, but with a console: under a console host the child shares it
  // (no window at all), under a windowed host the console it gets stays
  // hidden, and so do the consoles of its own console children, which
  // CREATE_NO_WINDOW would leave to open windows of their own. A group of
  // its own ignores the terminal's Ctrl-C, which is the host's to handle.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (p.ownGroup) flags |= CREATE_NEW_PROCESS_GROUP;
  if (job) flags |= CREATE_SUSPENDED;  // into the job before it runs a single instruction
  PROCESS_INFORMATION pi{};
  const BOOL created = ::CreateProcessW(p.argv0.c_str(), p.cmdLine.data(), nullptr, nullptr, TRUE, flags, p.env.data(),
                                        p.dir.empty() ? nullptr : p.dir.c_str(), &si.StartupInfo, &pi);
  const DWORD createErr = created ? ERROR_SUCCESS : ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  if (!created) return Fail(opError("fork/exec", p.path, WinErrorText(createErr)));
  WinHandle process(pi.hProcess);
  WinHandle thread(pi.hThread);
  if (job) {
    if (::AssignProcessToJobObject(job.h, process.h) == 0) {
      const DWORD e = ::GetLastError();
      ::TerminateProcess(process.h, 1);
      ::WaitForSingleObject(process.h, INFINITE);
      return Fail(opError("fork/exec", p.path, WinErrorText(e)));
    }
    if (::ResumeThread(thread.h) == static_cast<DWORD>(-1)) {
      // A child left suspended would never end: Wait and reads would hang.
      const DWORD e = ::GetLastError();
      ::TerminateJobObject(job.h, 1);
      ::WaitForSingleObject(process.h, INFINITE);
      return Fail(opError("fork/exec", p.path, WinErrorText(e)));
    }
  }
  Spawned s;
  s.process = std::move(process);
  s.job = std::move(job);
  s.pid = pi.dwProcessId;
  s.in = std::move(in->host);
  s.out = std::move(out->host);
  s.err = std::move(err->host);
  return s;  // the child's ends close here: the child holds its own copies
}

class WinStarter final : public ProcessStarter {
 public:
  Result<std::shared_ptr<Process>> Start(const Command& cmd) override {
    auto p = prepare(cmd);
    if (!p) return Fail(p.error());
    auto s = spawn(*p);
    if (!s) return Fail(s.error());
    return std::make_shared<WinProcess>(std::move(*s), cmd.endDescendants);
  }
};

}  // namespace

std::string ExitStatus::String() const {
  // Windows codes from the system (0xC000013A for Ctrl-C) read as hex.
  const auto c = static_cast<uint32_t>(code);
  if (c < (1U << 16)) return "exit status " + std::to_string(code);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint32_t v = c; v != 0; v /= 16) hex.insert(hex.begin(), kHex[v % 16]);
  return "exit status 0x" + hex;
}

ExitStatus KilledStatus() { return ExitStatus{.code = 1}; }

std::shared_ptr<ProcessStarter> SystemProcessStarter() {
  static const auto* starter = new std::shared_ptr<ProcessStarter>(std::make_shared<WinStarter>());
  return *starter;
}

Result<std::string> LookPath(std::string_view nameView) {
  const std::string name(nameView);
  const std::vector<std::string> exts = pathExts();
  if (name.find_first_of(":\\/") != std::string::npos) {
    auto f = findExecutable(name, exts);
    if (f) return f;
    return Fail(execError(name, f.error().Text()));
  }
  // The current folder comes first unless NoDefaultCurrentDirectoryInExePath
  // is set (to anything); what is found there is refused, unless PATH leads
  // to the very same file.
  std::optional<std::string> dot;
  if (!getEnv(L"NoDefaultCurrentDirectoryInExePath")) {
    if (auto f = findExecutable(JoinPath(".", name), exts)) dot = *f;
  }
  const Error dotErr = execError(name, "cannot run executable found relative to current directory");
  for (const auto& dir : splitList(getEnv(L"path").value_or(""))) {
    auto f = findExecutable(JoinPath(dir, name), exts);
    if (!f) continue;
    if (dot && !sameFile(*dot, *f)) return Fail(dotErr);
    if (!IsAbsPath(*f)) return Fail(dotErr);
    return f;
  }
  if (dot) return Fail(dotErr);
  return Fail(execError(name, "executable file not found in %PATH%"));
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* p = block; *p != L'\0';) {
    const size_t n = std::wcslen(p);
    env.push_back(Narrow(p, n));
    p += n + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

// Windows has no SIGPIPE: a write to a pipe without reader fails.
void IgnoreSigpipe() {}

}  // namespace platform
