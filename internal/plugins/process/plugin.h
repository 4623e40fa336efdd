#pragma once
// The host side of a process plugin: starts the plugin's program on first
// use, greets it, sends it resolve calls and serves its http and log
// requests, stops it when idle, on Stop, or when the handshake fails. The
// exchange with one process is its rpcConn; this object supervises them.
//
// Threads: every public operation from any thread. mu is taken before a
// connection's lock, never after; no operation releases a caller's lock.
// Close and the destructor join every task, so none outlives the object.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/hosters/plugin.h"
#include "internal/platform/clock.h"
#include "internal/platform/context.h"
#include "internal/platform/net/cookiejar.h"
#include "internal/platform/error.h"
#include "internal/platform/os/process.h"
#include "internal/platform/text/regex.h"
#include "internal/platform/sync/event.h"
#include "internal/platform/sync/task_group.h"
#include "internal/platform/sync/worker_pool.h"
#include "internal/plugins/manifest/manifest.h"
#include "internal/plugins/process/budget.h"
#include "internal/plugins/process/observer.h"
#include "internal/plugins/process/protocol.h"
#include "internal/plugins/process/rpc_conn.h"

namespace plugins::process {

using LogFunc = std::function<void(std::string_view line)>;
using LangFunc = std::function<std::string()>;
using PrepareFunc = std::function<void(platform::Command&)>;

// The system this build runs on, as the keys of a manifest's run map name it
// (operating system and processor as Go names them). The one place a port to
// another system changes.
#if defined(__aarch64__)
inline constexpr std::string_view kPlatformArch = "arm64";
#else
inline constexpr std::string_view kPlatformArch = "amd64";
#endif
#if defined(_WIN32)
inline constexpr std::string_view kPlatformOS = "windows";
#else
inline constexpr std::string_view kPlatformOS = "linux";
#endif

// The default preparation of a plugin's command: a process group of its own
// (Ctrl-C in a terminal reaches only the host, the forced end reaches the
// plugin's own children), the end of the child when the host dies, and the
// end of everything it started, daemons included, once it has ended.
void DefaultPrepareCmd(platform::Command& cmd);

class ProcessPlugin final : public hosters::Plugin {
  struct token {};

 public:
  // Use NewProcessPlugin.
  ProcessPlugin(token, std::shared_ptr<const manifest::Manifest> m, std::string dir, LogFunc log, std::string appVer);
  // Close().
  ~ProcessPlugin() override;
  ProcessPlugin(const ProcessPlugin&) = delete;
  ProcessPlugin& operator=(const ProcessPlugin&) = delete;

  // The manifest's urlPattern matches the link as written out again; without
  // a pattern, its host (a leading "www." dropped, lower case) is one of the
  // domains or below one.
  [[nodiscard]] bool Match(const platform::URL& link) const override;
  // The manifest's name.
  [[nodiscard]] std::string Name() const override;
  // Starts and greets the plugin when no process runs, sends it one resolve
  // call and waits at most Timeout for the answer. Fails with start's error,
  // the context's error, "Plugin wurde beendet", "Antwort des Plugins: %v", a
  // write error, ErrNeedBrowser itself for the code need_browser, the
  // plugin's message for other error answers ("Datei existiert nicht mehr"
  // for not_found without one), or "Plugin hat keinen gültigen Link
  // geliefert". Safe from several threads: calls are sent one after the
  // other and awaited in parallel.
  [[nodiscard]] platform::Result<std::vector<hosters::Link>> Resolve(const platform::Context& ctx,
                                                                     const hosters::Client& client,
                                                                     std::string_view link) override;

  // The command line for this system: the run entry of kPlatformOS-
  // kPlatformArch, else "default"; elements that name an entry of the plugin
  // folder become its absolute path. Fails with "Plugin läuft nicht auf
  // %s-%s", "Plugin-Befehl darf den Plugin-Ordner nicht verlassen" (any
  // element holding "..") or "Programm %s fehlt im Plugin" (a program meant
  // as a path in the folder that is not there). Starts nothing.
  [[nodiscard]] platform::Result<std::vector<std::string>> Command() const;

  // Sends shutdown to the running process, closes its input and fails the
  // calls waiting for it; the process is ended by force if it has not
  // exited 3 seconds later. Returns within that grace.
  void Stop();
  // Stop, then waits until every process this object started has ended
  // (killed once the grace is over, with everything it started) and every
  // task of the object has finished: within kGrace and kOutputLinger,
  // whatever the plugin's descendants do. Afterwards nothing of the object
  // runs; it may be used again. The tool calls it before removing the plugin
  // folder.
  void Close();

  // Settings and seams; change them before the first Resolve only.
  std::shared_ptr<platform::Clock> clock;                 // SystemClock()
  std::shared_ptr<platform::ProcessStarter> starter;      // SystemProcessStarter()
  LangFunc Lang;                                          // absent: "de"
  platform::Duration Timeout = std::chrono::seconds(85);  // of one resolve call
  PrepareFunc prepareCmd = DefaultPrepareCmd;             // runs on every command before it starts
  size_t RequestBudget = kRequestBudget;                  // see kRequestBudget
  std::shared_ptr<Observer> observer;                     // told starts, lines and ends; none by default

  const std::shared_ptr<const manifest::Manifest> M;
  const std::string Dir;  // absolute
  const LogFunc Log;
  const std::string AppVer;

  static constexpr auto kHelloLimit = std::chrono::seconds(20);
  static constexpr auto kIdleCheck = std::chrono::seconds(30);
  static constexpr auto kIdleLimit = std::chrono::minutes(10);
  static constexpr auto kGrace = std::chrono::seconds(3);
  // How long the output is still read after the process has ended, for an
  // end of stream that a process out of reach may withhold.
  static constexpr auto kOutputLinger = std::chrono::seconds(2);
  static constexpr auto kHTTPLimit = std::chrono::seconds(60);
  // An answer the plugin has not taken from its input within this long
  // means it no longer reads; it is then ended.
  static constexpr auto kAnswerWriteLimit = std::chrono::seconds(20);
  // Lines: the output reader's buffer and its limit, the error reader's limit.
  static constexpr size_t kLineStart = size_t{64} << 10;
  static constexpr size_t kMaxLine = size_t{16} << 20;
  static constexpr size_t kMaxErrLine = size_t{64} << 10;
  // Requests of the plugin served at once, and how many more may wait for
  // a handler; the reader answers requests beyond that at once with
  // kCodeTemporary and kBusy.
  static constexpr size_t kMaxHandlers = 64;
  static constexpr size_t kMaxWaiting = 1024;
  // Bytes of the plugin's requests (from their arrival until they are
  // served) and of the answers to them (until written) held at once; a
  // request that would pass it is refused as above. Answers are counted as
  // they come, so up to kMaxHandlers answers may go beyond it.
  static constexpr size_t kRequestBudget = size_t{256} << 20;
  // Answers that need no work (refusals) queued for writing; beyond it the
  // reader waits for the plugin to read, which kAnswerWriteLimit bounds.
  static constexpr size_t kMaxQuickBytes = size_t{4} << 20;
  static constexpr std::string_view kBusy = "zu viele offene Anfragen des Plugins";

 private:
  friend std::shared_ptr<ProcessPlugin> NewProcessPlugin(std::shared_ptr<const manifest::Manifest>, std::string,
                                                         LogFunc, std::string);
  using lock = std::unique_lock<std::mutex>;

  // One started process as the supervisor sees it; its tasks hold it by
  // shared ownership.
  struct child {
    std::shared_ptr<platform::Process> process;
    std::shared_ptr<rpcConn> conn;  // the exchange with it
    std::shared_ptr<Observer> obs;  // the plugin's observer when it started; null for none
    platform::sync::Event dead;     // the process has ended
    // Ends with the process as well: what the idle watcher's ticker waits on.
    std::pair<platform::Context, platform::CancelFunc> idleEnd = platform::WithCancel(platform::Context());
    std::mutex m;                                // guards stopTimer
    std::unique_ptr<platform::Timer> stopTimer;  // the forced end after a stop
  };

  void logf(std::string_view line) const;
  [[nodiscard]] std::string lang() const;

  // The exchange.
  // The part of a call under mu: the next id, `last`, and the call's place
  // on c's wire. Fails with "Plugin wurde beendet" when c is no longer the
  // running process.
  [[nodiscard]] platform::Result<rpcConn::Outgoing> callLocked(const std::shared_ptr<child>& c, std::string_view method,
                                                               std::string params);
  // Sends a prepared call on c without mu and waits for its answer, decoded
  // into `result`: the connection's errors, or "Antwort des Plugins: %v"
  // when the result does not decode.
  template <class R>
  [[nodiscard]] static platform::Status await(const platform::Context& ctx, const std::shared_ptr<child>& c,
                                              platform::Result<rpcConn::Outgoing>&& out, R& result);
  // Serves one request or notification of c's plugin; the answer line, ""
  // for none (notifications, and answers that cannot be encoded).
  [[nodiscard]] std::string handleRequest(rpcConn& c, rpcMsg& m);
  // One HTTP exchange for the plugin; takes the body out of hp. Fails with
  // "ungültige Adresse %q", the base64 decoder's error, or the HTTP client's.
  [[nodiscard]] platform::Result<HTTPResult> doHTTP(const platform::Context& ctx, HTTPParams& hp);

  // The lifecycle.
  // The running process, started and greeted unless one runs; takes mu
  // itself and holds it but while hello waits. Fails with Command's errors,
  // "Plugin startet nicht: %w", "Plugin antwortet nicht auf hello: %w",
  // "Plugin braucht Protokoll %d, diese Kestrix-Version kann %d" or "Plugin
  // wurde beendet" (ended right after its answer); a failed start stops
  // only its own process.
  [[nodiscard]] platform::Result<std::shared_ptr<child>> start(const platform::Context& ctx);
  // Tasks of one process; each ends with it.
  void stderrLoop(const std::shared_ptr<child>& c);
  void exitWatch(const std::shared_ptr<child>& c);
  void idleWatch(const std::shared_ptr<child>& c);
  // Stops the running process, if any; returns at once.
  void stopLocked();
  // stopLocked when `c` is still the running process; never a newer one.
  void stopOwnLocked(const rpcConn& c);
  // A task ran out of memory or threads: the running process is stopped
  // (ended outright when even that runs short). Takes mu.
  void exhausted();

  std::optional<platform::Regex> urlRe;

  // Guards cmd, procs, nextID, last, jars and client: which process runs,
  // and what outlives it. Taken before a connection's lock.
  mutable std::mutex mu;
  std::shared_ptr<child> cmd;                 // the running process; null when none runs
  std::vector<std::shared_ptr<child>> procs;  // started and not yet seen ended by Close
  uint64_t nextID = 0;                        // the last call id used; never reset
  platform::MonoTime last{};                  // when the last call was sent
  std::unordered_map<std::string, std::shared_ptr<platform::http::CookieJar>> jars;  // by session name
  std::shared_ptr<const hosters::Client> client;                                     // of the latest Resolve

  std::unique_ptr<platform::sync::TaskGroup> tasks;
  std::unique_ptr<byteBudget> budget;  // of requests and their answers; outlives the pool's jobs
  std::unique_ptr<platform::sync::WorkerPool> pool;
};

template <class R>
platform::Status ProcessPlugin::await(const platform::Context& ctx, const std::shared_ptr<child>& c,
                                      platform::Result<rpcConn::Outgoing>&& out, R& result) {
  if (!out) return std::unexpected(std::move(out).error());
  auto raw = c->conn->Call(ctx, *out);
  if (!raw) return std::unexpected(raw.error());
  if (auto st = Decode(*raw, result); !st)
    return platform::Fail(platform::Error::Wrap("Antwort des Plugins: ", st.error()));
  return {};
}

// A plugin object for a validated process manifest and its folder (made
// absolute; as given if that fails). `log` may be empty. Starts nothing.
[[nodiscard]] std::shared_ptr<ProcessPlugin> NewProcessPlugin(std::shared_ptr<const manifest::Manifest> m,
                                                              std::string dir, LogFunc log, std::string appVer);

}  // namespace plugins::process
