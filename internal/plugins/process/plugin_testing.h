#pragma once
// Test helpers for the process host: a log that tests can wait on, a plugin
// folder with the fake plugin in it, and the check that no child process
// outlives a test. Test code only.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "internal/platform/fs.h"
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

// Makes orphaned grandchildren come to this process, so that LeftChildren
// sees every descendant. Call once before the first child starts.
inline void AdoptOrphans() {
  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Reaps descendants that have ended and returns how many still run, after
// giving processes that were just killed a moment to go.
inline int LeftChildren() {
  for (int round = 0; round < 200; ++round) {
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

// A folder holding the fake plugin as "fake_plugin" and a plugin object for
// it that starts it with `mode`. Its log is `log`.
struct FakeFolder {
  TempFolder folder;
  std::shared_ptr<manifest::Manifest> manifest;

  explicit FakeFolder(const std::string& mode) : manifest(ProcessManifest({"fake_plugin", mode})) {
    std::filesystem::create_symlink(KX_FAKE_PLUGIN, folder.Path() + "/fake_plugin");
  }
  std::shared_ptr<ProcessPlugin> Plugin(LogSink& log) const {
    return NewProcessPlugin(manifest, folder.Path(), log.Func(), "1.5.1");
  }
};

}  // namespace plugins::process::testing
