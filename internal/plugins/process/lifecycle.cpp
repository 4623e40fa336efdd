// Starting, watching and stopping plugin processes.

#include <algorithm>
#include <fmt/format.h>

#include "internal/platform/os/fs.h"
#include "internal/platform/os/linereader.h"
#include "internal/platform/os/memory.h"
#include "internal/platform/os/path.h"
#include "internal/plugins/process/host_internal.h"

namespace plugins::process {

using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

std::string absDir(std::string dir) {
  auto abs = platform::AbsPath(dir);
  return abs ? *abs : std::move(dir);
}

bool named(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// The host's environment with the two protocol variables at the end; ones
// the host already had are replaced, not repeated.
std::vector<std::string> pluginEnv() {
  std::vector<std::string> env = platform::Environ();
  std::erase_if(env, [](const std::string& e) { return named(e, "KESTRIX_PLUGIN") || named(e, "KESTRIX_PROTOCOL"); });
  env.emplace_back("KESTRIX_PLUGIN=1");
  env.push_back(fmt::format("KESTRIX_PROTOCOL={}", ProtocolVersion));
  return env;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += ' ';
    s += p;
  }
  return s;
}

}  // namespace

void DefaultPrepareCmd(platform::Command& cmd) {
  cmd.ownGroup = true;
  cmd.dieWithHost = true;
  cmd.endDescendants = true;
}

ProcessPlugin::ProcessPlugin(token, std::shared_ptr<const manifest::Manifest> m, std::string dir, LogFunc log,
                             std::string appVer)
    : clock(platform::SystemClock()),
      starter(platform::SystemProcessStarter()),
      M(std::move(m)),
      Dir(absDir(std::move(dir))),
      Log(std::move(log)),
      AppVer(std::move(appVer)),
      tasks(std::make_unique<taskGroup>([this] { exhausted(); })),
      budget(std::make_unique<byteBudget>()),
      pool(std::make_unique<workerPool>(*tasks, kMaxHandlers, kMaxWaiting)) {
  if (!M->URLPattern.empty()) urlRe.emplace(platform::Regex::Compile(M->URLPattern).value());
}

std::shared_ptr<ProcessPlugin> NewProcessPlugin(std::shared_ptr<const manifest::Manifest> m, std::string dir,
                                                LogFunc log, std::string appVer) {
  // A plugin's bodies come and go in megabytes.
  platform::ReturnBigBlocks();
  return std::make_shared<ProcessPlugin>(ProcessPlugin::token{}, std::move(m), std::move(dir), std::move(log),
                                         std::move(appVer));
}

ProcessPlugin::~ProcessPlugin() { Close(); }

std::string ProcessPlugin::lang() const { return Lang ? Lang() : std::string("de"); }

Result<std::vector<std::string>> ProcessPlugin::Command() const {
  const std::string key = fmt::format("{}-{}", kPlatformOS, kPlatformArch);
  auto it = M->Run.find(key);
  if (it == M->Run.end() || it->second.empty()) it = M->Run.find("default");
  if (it == M->Run.end() || it->second.empty()) {
    return Fail(fmt::format("Plugin läuft nicht auf {}-{}", kPlatformOS, kPlatformArch));
  }
  std::vector<std::string> line = it->second;
  for (size_t i = 0; i < line.size(); ++i) {
    std::string& elem = line[i];
    if (elem.find("..") != std::string::npos) return Fail("Plugin-Befehl darf den Plugin-Ordner nicht verlassen");
    std::string native = elem;
    std::replace(native.begin(), native.end(), '/', platform::kPathSeparator);
    std::string candidate = platform::JoinPath(Dir, native);
    if (platform::Stat(candidate)) {
      elem = std::move(candidate);
    } else if (i == 0 && (elem.find('/') != std::string::npos || elem.find('\\') != std::string::npos)) {
      return Fail(fmt::format("Programm {} fehlt im Plugin", elem));
    }
  }
  return line;
}

Status ProcessPlugin::start(lock& lk, const Context& ctx) {
  if (cmd) return {};
  auto line = Command();
  if (!line) return std::unexpected(line.error());
  platform::Command c{
      .program = line->front(),
      .args = std::vector<std::string>(line->begin() + 1, line->end()),
      .dir = Dir,
      .env = pluginEnv(),
  };
  if (prepareCmd) prepareCmd(c);
  auto started = starter->Start(c);
  if (!started) return Fail(Error::Wrap("Plugin startet nicht: ", started.error()));

  auto p = std::make_shared<proc>(std::move(*started));
  p->obs = observer;
  if (p->obs) p->obs->Started(c);
  std::erase_if(procs, [](const std::shared_ptr<proc>& q) { return q->dead.Done(); });
  procs.push_back(p);
  cmd = p;
  logf("gestartet: " + joined(*line));
  tasks->Spawn([this, p] { stderrLoop(p); });
  tasks->Spawn([this, p] { readLoop(p); });
  tasks->Spawn([this, p] { exitWatch(p); });

  auto [hctx, cancel] = clock->WithTimeout(ctx, kHelloLimit);
  HelloResult hello;
  auto st = callLocked(lk, p, hctx,
                       "hello", Encode(HelloParams{.App = AppVer, .Lang = lang(), .Plugin = M->ID, .Protocol = ProtocolVersion}),
                       hello);
  cancel();
  if (!st) {
    stopOwnLocked(p);
    return Fail(Error::Wrap("Plugin antwortet nicht auf hello: ", st.error()));
  }
  // It may have answered and ended at once.
  if (cmd != p) return Fail("Plugin wurde beendet");
  if (hello.Protocol > ProtocolVersion) {
    stopLocked();
    return Fail(fmt::format("Plugin braucht Protokoll {}, diese Kestrix-Version kann {}", hello.Protocol,
                            ProtocolVersion));
  }
  tasks->Spawn([this, p] { idleWatch(p); });
  return {};
}

void ProcessPlugin::stderrLoop(const std::shared_ptr<proc>& p) {
  platform::LineReader lines(p->p->Stderr(), 4096, kMaxErrLine);
  const Context forever;
  for (;;) {
    // An over-long line comes as its first 64 KiB; the next call skips the
    // rest, so the child never blocks on a full pipe.
    auto item = lines.Next(forever);
    if (!item || item->kind == platform::LineKind::End) return;
    if (p->obs) p->obs->Stderr(item->text);
    logf(fmt::format("stderr: {}", item->text));
  }
}

void ProcessPlugin::exitWatch(const std::shared_ptr<proc>& p) {
  // Returns once what the plugin started has ended too (endDescendants).
  const platform::ExitStatus st = p->p->Wait();
  if (const int n = p->p->EndedDescendants(); n > 0) {
    logf(n == 1 ? std::string("1 Prozess des Plugins beendet") : fmt::format("{} Prozesse des Plugins beendet", n));
  }
  // What the plugin wrote before it ended still reaches its calls. The end of
  // the stream is awaited a short while only: a process out of reach may
  // hold the pipe open for ever.
  (void)p->outDone.WaitFor(kOutputLinger);
  p->p->EndStreams();
  std::unique_ptr<platform::Timer> timer;
  {
    std::lock_guard lk(mu);
    if (cmd == p) cmd = nullptr;
    p->fireStopped();
    if (!p->dropped) {
      for (auto& [id, box] : p->pending) box->Close();
      p->pending.clear();
      p->dropped = true;
    }
    timer = std::move(p->stopTimer);
  }
  const bool killed = timer && !timer->Stop();
  if (p->obs) p->obs->Ended(platform::ErrorText(st.Err()), timer != nullptr, killed);
  p->fireDead();
  logf("beendet (" + platform::ErrorText(st.Err()) + ")");
}

void ProcessPlugin::idleWatch(const std::shared_ptr<proc>& p) {
  auto ticker = clock->NewTicker(kIdleCheck);
  while (ticker->Wait(p->dead)) {
    std::lock_guard lk(mu);
    if (cmd == p && p->pending.empty() && clock->Now() - last > kIdleLimit) {
      logf("10 Minuten ohne Arbeit, wird beendet");
      stopLocked();
    }
  }
  ticker->Stop();
}

void ProcessPlugin::Stop() {
  std::lock_guard lk(mu);
  stopLocked();
}

void ProcessPlugin::stopLocked() {
  if (!cmd) return;
  const std::shared_ptr<proc> p = std::move(cmd);
  cmd = nullptr;
  // Armed before anything is written: a plugin that no longer reads holds
  // up the shutdown line only until the forced end.
  p->stopTimer = clock->AfterFunc(kGrace, [child = p->p] { child->Kill(); });
  p->fireStopped();
  for (auto& [id, box] : p->pending) box->Close();
  p->pending.clear();
  p->dropped = true;
  // The line goes after those already on their way, on a task of its own,
  // so that a stop never waits for a full pipe.
  const uint64_t turn = p->out.Take();
  tasks->Spawn([p, turn] {
    (void)writeMsg(p, Context(), turn, "{\"method\":\"shutdown\"}\n");
    (void)p->p->CloseStdin();
  });
}

void ProcessPlugin::stopOwnLocked(const std::shared_ptr<proc>& p) {
  if (cmd == p) stopLocked();
}

void ProcessPlugin::exhausted() {
  // The calls waiting on the process fail with "Plugin wurde beendet", and
  // the run ends as it does after any plugin's end: cleaned up.
  try {
    logf("zu wenig Arbeitsspeicher, Plugin wird beendet");
    std::lock_guard lk(mu);
    stopLocked();
  } catch (...) {
    std::lock_guard lk(mu);
    if (cmd) cmd->p->Kill();
  }
}

void ProcessPlugin::Close() {
  std::vector<std::shared_ptr<proc>> started;
  {
    std::lock_guard lk(mu);
    stopLocked();
    started = procs;
  }
  for (const auto& p : started) {
    // The stop timer ends it after the grace; without it (a clock that does
    // not move) the end comes from here.
    if (!p->dead.WaitFor(kGrace + std::chrono::milliseconds(500))) p->p->Kill();
    while (!p->dead.WaitFor(std::chrono::hours(1))) {
    }
  }
  pool->Shutdown();
  tasks->JoinAll();
  std::lock_guard lk(mu);
  std::erase_if(procs, [](const std::shared_ptr<proc>& q) { return q->dead.Done(); });
}

}  // namespace plugins::process
