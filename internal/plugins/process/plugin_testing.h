#pragma once
// Test helpers for the process host: a log that tests can wait on, a plugin
// folder with the fake plugin in it, and the check that no child process
// outlives a test. Test code only.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, which would bring the old socket header
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#else
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/hosters/client.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/os/path.h"
#include "internal/plugins/manifest/manifest.h"
#include "internal/plugins/process/plugin.h"

namespace plugins::process::testing {

// The plugin's log lines, for checks and for waiting on a line to come.
class LogSink {
 public:
  LogFunc Func() {
    return [this](std::string_view line) {
      std::lock_guard lk(m_);
      lines_.emplace_back(line);
      cv_.notify_all();
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lk(m_);
    return lines_;
  }
  size_t Count(const std::string& line) const {
    std::lock_guard lk(m_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  bool Has(const std::string& line) const { return Count(line) > 0; }
  // Waits until `line` has come `n` times; false after a generous safety
  // limit, so that a broken test fails instead of hanging.
  bool WaitFor(const std::string& line, size_t n = 1) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(60),
                        [&] { return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line)) >= n; });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// How long processes that were just killed get to go: far more than they
// need, since a loaded machine stretches their end to seconds (a sanitizer
// build's shadow memory alone takes a while to unmap); only a test that
// fails waits for all of it.
inline constexpr auto kGoneWithin = std::chrono::seconds(30);

#ifdef _WIN32

// This process and everything it starts from now on, the plugins' own
// children included, in a job: the counterpart of a subreaper, so that
// LeftChildren sees every descendant.
inline HANDLE testJob() {
  static HANDLE job = [] {
    HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
    if (j != nullptr && ::AssignProcessToJobObject(j, ::GetCurrentProcess()) == 0) {
      ::CloseHandle(j);
      j = nullptr;
    }
    return j;
  }();
  return job;
}

inline void AdoptOrphans() { (void)testJob(); }

// The processes of the test job besides this one, after giving processes
// that were just killed a moment to go; ends them so that the next test
// starts clean.
inline int LeftChildren() {
  const HANDLE job = testJob();
  if (job == nullptr) return 0;
  std::vector<ULONG_PTR> left;
  for (const auto until = std::chrono::steady_clock::now() + kGoneWithin; std::chrono::steady_clock::now() < until;) {
    std::vector<unsigned char> buf(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 1024 * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf.data());
    if (::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buf.size()), nullptr) ==
        0) {
      return 0;
    }
    left.clear();
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
      if (list->ProcessIdList[i] != ::GetCurrentProcessId()) left.push_back(list->ProcessIdList[i]);
    }
    if (left.empty()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const ULONG_PTR id : left) {
    if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id))) {
      ::TerminateProcess(h, 1);
      ::CloseHandle(h);
    }
  }
  return static_cast<int>(left.size());
}
#else
// Makes orphaned grandchildren come to this process, so that LeftChildren
// sees every descendant. Call once before the first child starts.
inline void AdoptOrphans() {
  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Reaps descendants that have ended and returns how many still run, after
// giving processes that were just killed a moment to go.
inline int LeftChildren() {
  for (const auto until = std::chrono::steady_clock::now() + kGoneWithin; std::chrono::steady_clock::now() < until;) {
    int st = 0;
    const pid_t r = ::waitpid(-1, &st, WNOHANG);
    if (r > 0) continue;
    if (r < 0) return 0;  // ECHILD: none at all
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int alive = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(all.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != ::getpid()) continue;
    ++alive;
    ::kill(std::stoi(name), SIGKILL);  // so that the next test starts clean
  }
  return alive;
}
#endif

// How the host's log shows a plugin that was ended by force ("signal:
// killed"; Windows has no signals: "exit status 1").
inline const std::string kKilled = platform::KilledStatus().String();

// Sets or removes a variable of the host's environment.
inline void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::SetEnvironmentVariableW(std::filesystem::path(name).wstring().c_str(),
                            std::filesystem::path(value).wstring().c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}
inline void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  ::SetEnvironmentVariableW(std::filesystem::path(name).wstring().c_str(), nullptr);
#else
  ::unsetenv(name.c_str());
#endif
}

#ifdef _WIN32
// The threads of this process.
inline size_t ThreadCount() {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  size_t n = 0;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  for (BOOL ok = ::Thread32First(snap, &te); ok; ok = ::Thread32Next(snap, &te)) {
    n += te.th32OwnerProcessID == ::GetCurrentProcessId() ? 1 : 0;
  }
  ::CloseHandle(snap);
  return n;
}
#endif

// A fresh folder under the temporary directory, removed with the object.
class TempFolder {
 public:
  TempFolder() : path_(platform::MakeTempDir("kx-host-test-").value()) {}
  ~TempFolder() { (void)platform::RemoveAll(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A process manifest whose default command line is `run`.
inline std::shared_ptr<manifest::Manifest> ProcessManifest(std::vector<std::string> run) {
  auto m = std::make_shared<manifest::Manifest>();
  m->ID = "fake";
  m->Name = "Fake";
  m->Version = "1.0.0";
  m->Type = "process";
  m->Domains = {"fake.example"};
  m->Run["default"] = std::move(run);
  return m;
}

// The fake plugin's name in its folder.
#ifdef _WIN32
inline const std::string kFakeName = "fake_plugin.exe";
#else
inline const std::string kFakeName = "fake_plugin";
#endif

// A folder holding the fake plugin as kFakeName and a plugin object for it
// that starts it with `mode`. Its log is `log`.
struct FakeFolder {
  TempFolder folder;
  std::shared_ptr<manifest::Manifest> manifest;

  explicit FakeFolder(const std::string& mode) : manifest(ProcessManifest({kFakeName, mode})) {
#ifdef _WIN32
    // Links need rights that a test does not have on Windows.
    std::filesystem::copy_file(KX_FAKE_PLUGIN, Program());
#else
    std::filesystem::create_symlink(KX_FAKE_PLUGIN, Program());
#endif
  }
  std::shared_ptr<ProcessPlugin> Plugin(LogSink& log) const {
    return NewProcessPlugin(manifest, folder.Path(), log.Func(), "1.5.1");
  }
  // The program as the command line names it.
  std::string Program() const { return platform::JoinPath(folder.Path(), kFakeName); }
  // The log line of a start with `mode`.
  std::string Started(const std::string& mode) const { return "gestartet: " + Program() + " " + mode; }
};

}  // namespace plugins::process::testing
