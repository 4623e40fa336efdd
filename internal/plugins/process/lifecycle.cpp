// Starting, watching and stopping plugin processes.

#include <algorithm>
#include <fmt/format.h>

#include "internal/platform/os/fs.h"
#include "internal/platform/os/linereader.h"
#include "internal/platform/os/memory.h"
#include "internal/platform/os/path.h"
#include "internal/plugins/process/plugin.h"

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
      tasks(std::make_unique<platform::sync::TaskGroup>([this] { exhausted(); })),
      budget(std::make_unique<byteBudget>()),
      pool(std::make_unique<platform::sync::WorkerPool>(*tasks, kMaxHandlers, kMaxWaiting)) {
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

Result<std::shared_ptr<ProcessPlugin::child>> ProcessPlugin::start(const Context& ctx) {
  std::shared_ptr<child> c;
  Result<rpcConn::Outgoing> hello = Fail("Plugin wurde beendet");
  {
    lock lk(mu);
    if (cmd) return cmd;
    auto line = Command();
    if (!line) return std::unexpected(line.error());
    platform::Command pc{
        .program = line->front(),
        .args = std::vector<std::string>(line->begin() + 1, line->end()),
        .dir = Dir,
        .env = pluginEnv(),
    };
    if (prepareCmd) prepareCmd(pc);
    auto started = starter->Start(pc);
    if (!started) return Fail(Error::Wrap("Plugin startet nicht: ", started.error()));

    c = std::make_shared<child>();
    c->process = std::move(*started);
    c->obs = observer;
    c->conn = std::make_shared<rpcConn>(
        c->process, rpcConn::Env{
                        .clock = clock,
                        .tasks = tasks.get(),
                        .pool = pool.get(),
                        .budget = budget.get(),
                        .requestBudget = RequestBudget,
                        .log = [this](std::string_view l) { logf(l); },
                        .obs = c->obs,
                        .handle = [this](rpcConn& conn, rpcMsg& m) { return handleRequest(conn, m); },
                        .broken =
                            [this](rpcConn& conn) {
                              std::lock_guard blk(mu);
                              stopOwnLocked(conn);
                            },
                    });
    if (c->obs) c->obs->Started(pc);
    std::erase_if(procs, [](const std::shared_ptr<child>& q) { return q->dead.Done(); });
    procs.push_back(c);
    cmd = c;
    logf("gestartet: " + joined(*line));
    tasks->Spawn([this, c] { stderrLoop(c); });
    c->conn->Start();
    tasks->Spawn([this, c] { exitWatch(c); });
    hello = callLocked(
        c, "hello", Encode(HelloParams{.App = AppVer, .Lang = lang(), .Plugin = M->ID, .Protocol = ProtocolVersion}));
  }
  // Other callers may send their calls while hello waits.
  auto [hctx, cancel] = clock->WithTimeout(ctx, kHelloLimit);
  HelloResult res;
  auto st = await(hctx, c, std::move(hello), res);
  cancel();
  lock lk(mu);
  if (!st) {
    stopOwnLocked(*c->conn);
    return Fail(Error::Wrap("Plugin antwortet nicht auf hello: ", st.error()));
  }
  // It may have answered and ended at once.
  if (cmd != c) return Fail("Plugin wurde beendet");
  if (res.Protocol > ProtocolVersion) {
    stopLocked();
    return Fail(
        fmt::format("Plugin braucht Protokoll {}, diese Kestrix-Version kann {}", res.Protocol, ProtocolVersion));
  }
  tasks->Spawn([this, c] { idleWatch(c); });
  return c;
}

void ProcessPlugin::stderrLoop(const std::shared_ptr<child>& c) {
  platform::LineReader lines(c->process->Stderr(), 4096, kMaxErrLine);
  const Context forever;
  for (;;) {
    // An over-long line comes as its first 64 KiB; the next call skips the
    // rest, so the child never blocks on a full pipe.
    auto item = lines.Next(forever);
    if (!item || item->kind == platform::LineKind::End) return;
    if (c->obs) c->obs->Stderr(item->text);
    logf(fmt::format("stderr: {}", item->text));
  }
}

void ProcessPlugin::exitWatch(const std::shared_ptr<child>& c) {
  // Returns once what the plugin started has ended too (endDescendants).
  const platform::ExitStatus st = c->process->Wait();
  if (const int n = c->process->EndedDescendants(); n > 0) {
    logf(n == 1 ? std::string("1 Prozess des Plugins beendet") : fmt::format("{} Prozesse des Plugins beendet", n));
  }
  // What the plugin wrote before it ended still reaches its calls. The end of
  // the stream is awaited a short while only: a process out of reach may
  // hold the pipe open for ever.
  (void)c->conn->OutputDone().WaitFor(kOutputLinger);
  c->process->EndStreams();
  {
    std::lock_guard lk(mu);
    if (cmd == c) cmd = nullptr;
    c->conn->Close(Error("Plugin wurde beendet"));
  }
  std::unique_ptr<platform::Timer> timer;
  {
    std::lock_guard lk(c->m);
    timer = std::move(c->stopTimer);
  }
  const bool killed = timer && !timer->Stop();
  if (c->obs) c->obs->Ended(platform::ErrorText(st.Err()), timer != nullptr, killed);
  c->dead.Fire();
  c->idleEnd.second();
  logf("beendet (" + platform::ErrorText(st.Err()) + ")");
}

void ProcessPlugin::idleWatch(const std::shared_ptr<child>& c) {
  auto ticker = clock->NewTicker(kIdleCheck);
  while (ticker->Wait(c->idleEnd.first)) {
    std::lock_guard lk(mu);
    if (cmd == c && c->conn->Idle() && clock->Now() - last > kIdleLimit) {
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
  const std::shared_ptr<child> c = std::move(cmd);
  cmd = nullptr;
  // Armed before anything is written: a plugin that no longer reads holds
  // up the shutdown line only until the forced end. And armed before the
  // waiting calls fail, so that whoever sees a call fail finds it armed.
  {
    std::lock_guard lk(c->m);
    try {
      c->stopTimer = clock->AfterFunc(kGrace, [process = c->process] { process->Kill(); });
    } catch (...) {
      // No memory even for the timer: the end comes at once, without a
      // grace, and the process's exit closes its connection (exitWatch)
      // whatever fails below.
      c->process->Kill();
      throw;
    }
  }
  c->conn->Close(Error("Plugin wurde beendet"));
  c->conn->Shutdown();
}

void ProcessPlugin::stopOwnLocked(const rpcConn& conn) {
  if (cmd && cmd->conn.get() == &conn) stopLocked();
}

void ProcessPlugin::exhausted() {
  // The calls waiting on the process fail with "Plugin wurde beendet", and
  // the run ends as it does after any plugin's end: cleaned up.
  std::shared_ptr<child> c;
  {
    std::lock_guard lk(mu);
    c = cmd;
  }
  try {
    logf("zu wenig Arbeitsspeicher, Plugin wird beendet");
    std::lock_guard lk(mu);
    stopLocked();
  } catch (...) {
    // Too short of memory even for an orderly stop: the process ends at
    // once, and with it its connection (exitWatch).
    if (c) c->process->Kill();
  }
}

void ProcessPlugin::Close() {
  std::vector<std::shared_ptr<child>> started;
  {
    std::lock_guard lk(mu);
    stopLocked();
    started = procs;
  }
  for (const auto& c : started) {
    // The stop timer ends it after the grace; without it (a clock that does
    // not move) the end comes from here.
    if (!c->dead.WaitFor(kGrace + std::chrono::milliseconds(500))) c->process->Kill();
    while (!c->dead.WaitFor(std::chrono::hours(1))) {
    }
  }
  pool->Shutdown();
  tasks->JoinAll();
  std::lock_guard lk(mu);
  std::erase_if(procs, [](const std::shared_ptr<child>& q) { return q->dead.Done(); });
}

}  // namespace plugins::process
