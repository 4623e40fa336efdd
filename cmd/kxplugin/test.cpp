#include "cmd/kxplugin/test.h"

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "cmd/kxplugin/flags.h"
#include "cmd/kxplugin/load.h"
#include "internal/hosters/client.h"
#include "internal/hosters/errors.h"
#include "internal/i18n/i18n.h"
#include "internal/package/package.h"
#include "internal/platform/context.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/os/signals.h"
#include "internal/platform/text/text.h"
#include "internal/plugins/process/plugin.h"
#include "internal/plugins/rules/plugin.h"
#include "internal/replay/replay.h"
#include "internal/trace/session.h"

namespace kxplugin {

namespace {

// The application version that process plugins are told in hello.
constexpr const char* kAppVersion = KX_APP_VERSION;

// The single account of a test run, returned for any service.
class oneAccount final : public hosters::AccountSource {
 public:
  explicit oneAccount(hosters::Account a) : a_(std::move(a)) {}
  std::optional<hosters::Account> Account(std::string_view) const override { return a_; }

 private:
  hosters::Account a_;
};

// What a run leaves that must go before the tool ends: the plugin process
// with everything it started (waited for, so nothing runs from the folder or
// writes into it any more) and the unpacked package. Runs on every way out,
// the errors' included.
class cleanup {
 public:
  cleanup() = default;
  cleanup(const cleanup&) = delete;
  cleanup& operator=(const cleanup&) = delete;
  ~cleanup() { now(); }

  void plugin(std::shared_ptr<plugins::process::ProcessPlugin> p) { process_ = std::move(p); }
  void tempDir(std::string dir) { temp_ = std::move(dir); }

  void now() {
    if (process_) {
      process_->Close();
      process_.reset();
    }
    if (!temp_.empty()) {
      // The run's outcome stands; the user learns what is left to remove.
      if (auto st = platform::RemoveAll(temp_); !st) {
        (void)put(stderr,
                  fmt::sprintf(i18n::T("Warnung: temporärer Ordner %s nicht entfernt: %s\n",
                                       "Warning: temporary folder %s not removed: %s\n"),
                               platform::EscapeControls(temp_), platform::EscapeControls(i18n::Tr(st.error().Text()))));
      }
      temp_.clear();
    }
  }

 private:
  std::shared_ptr<plugins::process::ProcessPlugin> process_;
  std::string temp_;
};

bool isPackage(const std::string& path) { return platform::ToLower(path).ends_with(".kxp"); }

platform::Error outOfMemory() { return platform::Error(i18n::T("zu wenig Arbeitsspeicher", "out of memory")); }

// The whole command; runTest adds the way out for memory running short.
Outcome testCommand(const std::vector<std::string>& args) {
  const std::string& source = args.at(0);
  const std::string& link = args.at(1);
  auto parsed = parseTestFlags(std::vector<std::string>(args.begin() + 2, args.end()), stderr);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const TestFlags& flags = std::get<TestFlags>(parsed);

  auto [ctx, cancel] = platform::WithTimeout(platform::Context{}, std::chrono::seconds(180));
  // The guard only cancels, so it may outlive nothing it uses; declared
  // first, it still holds while the cleanup runs on the ways out below.
  const platform::SignalGuard guard([cancel = cancel](int) { cancel(); });
  trace::Session traced;  // after the cleanup it records the plugin's end too
  cleanup clean;
  // After a signal: clean up, then end as the signal would have.
  const auto endIfSignalled = [&] {
    if (guard.Received() == 0) return;
    clean.now();
    traced.Interrupted(guard.Received());
    guard.EndIfSignalled();
  };
  replay::Session replayed;
  if (auto st = replayed.Open({flags.pass, flags.apikey}); !st) return platform::Fail(st.error());
  if (auto st = traced.Open(); !st) return platform::Fail(st.error());

  std::string folder = source;
  if (isPackage(source)) {
    // A signal stops the unpacking too, which removes what it wrote.
    auto unpacked = package::unpackPackage(ctx, source);
    if (!unpacked) {
      guard.EndIfSignalled();
      return platform::Fail(unpacked.error());
    }
    clean.tempDir(unpacked->tempDir);
    folder = unpacked->pluginDir;
  }
  endIfSignalled();
  auto manifest = readManifest(folder);
  if (!manifest) return platform::Fail(manifest.error());
  const auto m = std::make_shared<const plugins::manifest::Manifest>(std::move(*manifest));
  if (auto st = traced.Begin(*m, link, {flags.user, flags.pass, flags.apikey}, kAppVersion); !st)
    return platform::Fail(st.error());

  plugins::rules::LogFunc log;
  if (flags.verbose) {
    // Lines carry text of the plugin and of pages: one message stays one line.
    log = [](std::string_view line) { (void)put(stderr, fmt::format("  · {}\n", platform::EscapeControls(line))); };
  }
  std::unique_ptr<hosters::Plugin> rules;
  std::shared_ptr<plugins::process::ProcessPlugin> process;
  hosters::Plugin* plugin = nullptr;
  if (m->Type == "rules") {
    rules = plugins::rules::NewRulesPlugin(m, log);
    plugin = rules.get();
  } else {
    process = plugins::process::NewProcessPlugin(m, folder, log, kAppVersion);
    clean.plugin(process);
    plugin = process.get();
  }
  traced.Watch(plugin);
  replayed.Watch(plugin);

  std::optional<oneAccount> accounts;
  if (!flags.user.empty() || !flags.apikey.empty()) {
    accounts.emplace(hosters::Account{.ID = "",
                                      .Service = m->Service(),
                                      .User = flags.user,
                                      .Pass = flags.pass,
                                      .APIKey = flags.apikey,
                                      .Enabled = true});
  }
  const hosters::Client client = traced.Client(replayed.Client(hosters::NewClient(accounts ? &*accounts : nullptr)));

  const auto started = std::chrono::steady_clock::now();
  // ctx by name: clang before 16 cannot capture a structured binding.
  auto links = [&, &ctx = ctx]() -> platform::Result<std::vector<hosters::Link>> {
    try {
      return plugin->Resolve(ctx, client, link);
    } catch (const std::bad_alloc&) {
      return platform::Fail(outOfMemory());
    } catch (const std::system_error&) {
      // No thread could be started for the plugin.
      return platform::Fail(outOfMemory());
    }
  }();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  traced.Outcome(links, ms.count());
  endIfSignalled();
  const platform::Status timing = put(stdout, fmt::format("{} {}, {} ms\n", platform::EscapeControls(m->Name),
                                                          platform::EscapeControls(m->Version), ms.count()));
  // A replay of a folder with result.json checks the outcome against it,
  // printed after the result; any difference ends with status 1.
  const auto checked = [&](int status) -> Outcome {
    if (!replayed.Checks()) return status;
    const auto diff = replayed.Differences(status, links ? &*links : nullptr, links ? nullptr : &links.error());
    if (diff.empty()) return status;
    std::string text = i18n::T("Abweichung von der Aufzeichnung:\n", "Differs from the recording:\n");
    for (const auto& d : diff) text += "  " + platform::EscapeControls(d) + "\n";
    (void)put(stderr, text);
    return 1;
  };
  if (!links) {
    clean.now();
    endIfSignalled();
    if (links.error().Is(hosters::ErrNeedBrowser)) {
      if (!timing) return platform::Fail(timing.error());
      if (auto st = put(stdout, i18n::T("→ Browser-Assistent nötig (Captcha oder zu lange Wartezeit)",
                                        "→ browser assistant needed (captcha or waiting time too long)") +
                                    "\n");
          !st) {
        return platform::Fail(st.error());
      }
      return checked(3);
    }
    if (!replayed.Checks()) return platform::Fail(links.error());
    (void)fail(links.error());
    return checked(1);
  }
  std::string out;
  for (const auto& l : *links) {
    const std::string size = l.Size > 0 ? fmt::format(" ({} Bytes)", l.Size) : "";
    // Names and URLs come from the plugin, and a process plugin's URL is
    // printed as it was sent: their controls are shown, not obeyed.
    out += fmt::format("→ {}{}\n  {}\n", platform::EscapeControls(l.Name), size, platform::EscapeControls(l.URL));
  }
  const platform::Status written = timing ? put(stdout, out) : timing;
  cancel();
  clean.now();
  endIfSignalled();
  if (!written) return platform::Fail(written.error());
  return checked(0);
}

}  // namespace

Outcome runTest(const std::vector<std::string>& args) {
  // Whatever ran short, the cleanup has run by the time the exception is here.
  try {
    return testCommand(args);
  } catch (const std::bad_alloc&) {
    return platform::Fail(outOfMemory());
  }
}

}  // namespace kxplugin
