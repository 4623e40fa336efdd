// The runner on Windows: CreateProcessW with pipes, each run in a job object
// that the program's descendants join, so that the leftover check sees every
// process the tool started, wherever it was started from.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "internal/platform/os/cmdline.h"
#include "internal/platform/os/win32/win32_handle.h"
#include "internal/platform/os/win32/win32_text.h"
#include "tests/e2e/run.h"

namespace e2e {

namespace {

using platform::Narrow;
using platform::Widen;
using platform::WinHandle;

// Every run ends by then; only a hanging program needs it.
constexpr DWORD kRunLimitMs = 120'000;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": Windows error " + std::to_string(GetLastError()));
}

std::wstring commandLine(const std::vector<std::string>& argv) { return Widen(platform::wincmd::MakeCmdLine(argv)); }

bool sameName(const std::wstring& entry, const std::wstring& name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  return CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(), static_cast<int>(name.size()),
                              TRUE) == CSTR_EQUAL;
}

// This program's environment without the locale variables and the names
// that `extra` sets, then `extra`: a block for CreateProcessW.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> drop = {L"LANG", L"LC_ALL", L"LC_MESSAGES", L"LANGUAGE"};
  for (const auto& e : extra) drop.push_back(Widen(e.substr(0, e.find('=', 1))));
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* p = env; *p != 0; p += wcslen(p) + 1) {
    const std::wstring entry = p;
    if (std::ranges::any_of(drop, [&](const std::wstring& n) { return sameName(entry, n); })) continue;
    block += entry;
    block += L'\0';
  }
  FreeEnvironmentStringsW(env);
  for (const auto& e : extra) {
    block += Widen(e);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

WinHandle newJob(bool killOnClose) {
  WinHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.h == nullptr) fail("CreateJobObjectW");
  if (killOnClose) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      fail("SetInformationJobObject");
    }
  }
  return job;
}

// The processes alive in a job.
std::vector<DWORD> jobProcesses(HANDLE job) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) return {};
  std::vector<DWORD> pids;
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    pids.push_back(static_cast<DWORD>(ids.list.ProcessIdList[i]));
  }
  return pids;
}

// Ends every process of a job and waits until they are gone (at most
// 10 s), so nothing of theirs still holds a file when the caller looks.
void endJob(HANDLE job) {
  TerminateJobObject(job, 1);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  for (int i = 0; i < 1000; ++i) {
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
        info.ActiveProcesses == 0) {
      return;
    }
    Sleep(10);
  }
}

struct Pipe {
  WinHandle read, write;  // `write` inheritable, `read` not
};

Pipe newPipe() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) fail("CreatePipe");
  Pipe p{WinHandle(r), WinHandle(w)};
  SetHandleInformation(p.read.h, HANDLE_FLAG_INHERIT, 0);
  return p;
}

WinHandle nulInput() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  WinHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (nul.h == nullptr) fail("open NUL");
  return nul;
}

// Starts `argv` suspended with exactly the three given handles inherited,
// puts it into `job` (its descendants join it) and lets it run.
PROCESS_INFORMATION start(const std::vector<std::string>& argv, const std::wstring* env, const std::string& dir,
                          HANDLE in, HANDLE out, HANDLE err, HANDLE job) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) fail("InitializeProcThreadAttributeList");
  HANDLE inherit[3] = {in, out, err};
  const DWORD count = err == out ? 2 : 3;
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, count * sizeof(HANDLE), nullptr,
                                 nullptr)) {
    fail("UpdateProcThreadAttribute");
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = attrs;
  std::wstring cmd = commandLine(argv);
  const std::wstring program = Widen(argv.at(0));
  const std::wstring wdir = Widen(dir);
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                 env == nullptr ? nullptr : const_cast<wchar_t*>(env->c_str()),
                                 dir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
  DeleteProcThreadAttributeList(attrs);
  if (!ok) fail("CreateProcessW " + argv.at(0));
  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    fail("AssignProcessToJobObject");
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  return pi;
}

// Reads a pipe to its end on a thread of its own.
class Drain {
 public:
  Drain(WinHandle pipe, std::string& sink)
      : pipe_(std::move(pipe)), thread_([this, &sink] {
          char buf[4096];
          DWORD n = 0;
          while (ReadFile(pipe_.h, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
        }) {}
  ~Drain() { thread_.join(); }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

 private:
  WinHandle pipe_;
  std::thread thread_;
};

// Runs `argv` in `job` to its end and collects its output. When the program
// has ended, `ended` runs (with the readers possibly still waiting for a
// descendant that holds a pipe), then the job's processes are ended, which
// closes the pipes for good.
template <class Ended>
Output runInJob(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
                HANDLE job, Ended ended) {
  const std::wstring block = environmentBlock(env);
  Pipe out = newPipe(), err = newPipe();
  const WinHandle in = nulInput();
  const PROCESS_INFORMATION pi = start(argv, &block, dir, in.h, out.write.h, err.write.h, job);
  const WinHandle process(pi.hProcess);
  out.write.reset();
  err.write.reset();
  Output o;
  {
    const Drain outReader(std::move(out.read), o.out), errReader(std::move(err.read), o.err);
    if (WaitForSingleObject(process.h, kRunLimitMs) != WAIT_OBJECT_0) {
      ADD_FAILURE() << argv.at(0) << " still ran after " << kRunLimitMs / 1000 << " s; ended by force";
      endJob(job);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    o.status = static_cast<int>(code);
    ended();
    endJob(job);
  }
  return o;
}

}  // namespace

std::string ExecutableDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) fail("GetModuleFileNameW");
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return Narrow(buf.substr(0, buf.find_last_of(L"\\/")));
}

bool Speaks(const std::string& lang) {
  // The tool's own rule: German for every German variant, else English.
  const bool sessionGerman = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_GERMAN;
  if (lang.starts_with("de") == sessionGerman) return true;
  std::cout << "(left out: a case in " << lang << ", for this session's interface language is "
            << (sessionGerman ? "German" : "English") << ")\n";
  return false;
}

Output Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
           const Interrupt& interrupt) {
  if (interrupt.signal != 0) throw std::logic_error("no signals on Windows");
  const WinHandle job = newJob(true);
  return runInJob(argv, env, dir, job.h, [] {});
}

Output Kxplugin(const std::vector<std::string>& args, const std::string& lang, const std::string& dir,
                const std::vector<std::string>& extraEnv, const Interrupt& interrupt) {
  if (interrupt.signal != 0) throw std::logic_error("no signals on Windows");
  std::vector<std::string> argv = {Program("kxplugin")};
  argv.insert(argv.end(), args.begin(), args.end());
  const TempDir tmp;
  // GetTempPathW, which the tool asks, takes TMP, then TEMP.
  std::vector<std::string> env = {"TMP=" + tmp.path, "TEMP=" + tmp.path};
  if (!lang.empty()) env.push_back("LC_ALL=" + lang);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  const std::string what = testing::PrintToString(args);
  const WinHandle job = newJob(true);
  Output o = runInJob(argv, env, dir, job.h, [&] {
    // Processes that are being ended get a moment to go.
    std::vector<DWORD> left = jobProcesses(job.h);
    for (int i = 0; i < 200 && !left.empty(); ++i) {
      Sleep(10);
      left = jobProcesses(job.h);
    }
    for (const DWORD p : left) ADD_FAILURE() << "process " << p << " outlived kxplugin " << what;
  });
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(Widen(tmp.path)), ec)) {
    ADD_FAILURE() << "left in TMPDIR after " << what << ": " << Narrow(e.path().filename().wstring());
  }
  return o;
}

struct Background::Proc {
  WinHandle job, process, out;
};

Background::Background(const std::vector<std::string>& argv) : proc_(std::make_unique<Proc>()) {
  // The server dies with the tests, however they end.
  proc_->job = newJob(true);
  Pipe out = newPipe();
  const WinHandle in = nulInput();
  HANDLE err = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &err, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    err = nullptr;
  }
  const WinHandle errCopy(err);
  const PROCESS_INFORMATION pi =
      start(argv, nullptr, "", in.h, out.write.h, errCopy.h == nullptr ? out.write.h : errCopy.h, proc_->job.h);
  proc_->process = WinHandle(pi.hProcess);
  out.write.reset();
  proc_->out = std::move(out.read);
  // The first line tells where the server listens; read it byte by byte so
  // that nothing after it is swallowed.
  char c = 0;
  DWORD n = 0;
  while (ReadFile(proc_->out.h, &c, 1, &n, nullptr) && n == 1 && c != '\n') first_ += c;
}

// Windows has no SIGTERM, and Wine cannot send a console event to a server
// without a terminal: the server is ended by force.
Background::~Background() {
  endJob(proc_->job.h);
  WaitForSingleObject(proc_->process.h, INFINITE);
}

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) fail("GetTempPathW");
  static std::mt19937_64 rng{std::random_device{}()};
  static std::mutex mu;  // guards rng
  for (;;) {
    uint64_t r = 0;
    {
      std::lock_guard lock(mu);
      r = rng();
    }
    const std::wstring dir = std::wstring(base, n) + L"kx-e2e-" + std::to_wstring(r % 1'000'000'000);
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      path = Narrow(dir);
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) fail("CreateDirectoryW");
  }
}

}  // namespace e2e
