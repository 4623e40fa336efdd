#include "cmd/kxplugin/test.h"

#include <chrono>
#include <memory>
#include <optional>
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
#include "internal/platform/fs.h"
#include "internal/platform/signals.h"
#include "internal/platform/text.h"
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
// (waited for, so nothing runs from the folder any more) and the unpacked
// package. Runs on every way out, the errors' included.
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
      (void)platform::RemoveAll(temp_);  // nothing to do about a failure here
      temp_.clear();
    }
  }

 private:
  std::shared_ptr<plugins::process::ProcessPlugin> process_;
  std::string temp_;
};

bool isPackage(const std::string& path) { return platform::ToLower(path).ends_with(".kxp"); }

}  // namespace

Outcome runTest(const std::vector<std::string>& args) {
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
    auto unpacked = package::unpackPackage(source);
    if (!unpacked) return platform::Fail(unpacked.error());
    clean.tempDir(unpacked->tempDir);
    folder = unpacked->pluginDir;
  }
  endIfSignalled();
  auto manifest = readManifest(folder);
  if (!manifest) return platform::Fail(manifest.error());
  const auto m = std::make_shared<const plugins::manifest::Manifest>(std::move(*manifest));
  if (auto st = traced.Begin(*m, link, {flags.user, flags.pass, flags.apikey}, kAppVersion); !st) return platform::Fail(st.error());

  plugins::rules::LogFunc log;
  if (flags.verbose) {
    log = [](std::string_view line) { put(stderr, fmt::format("  · {}\n", line)); };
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
    accounts.emplace(hosters::Account{
        .ID = "", .Service = m->Service(), .User = flags.user, .Pass = flags.pass, .APIKey = flags.apikey,
        .Enabled = true});
  }
  const hosters::Client client = traced.Client(replayed.Client(hosters::NewClient(accounts ? &*accounts : nullptr)));

  const auto started = std::chrono::steady_clock::now();
  auto links = plugin->Resolve(ctx, client, link);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  traced.Outcome(links, ms.count());
  endIfSignalled();
  put(stdout, fmt::format("{} {}, {} ms\n", m->Name, m->Version, ms.count()));
  // A replay of a folder with result.json checks the outcome against it,
  // printed after the result; any difference ends with status 1.
  const auto checked = [&](int status) -> Outcome {
    if (!replayed.Checks()) return status;
    const auto diff = replayed.Differences(status, links ? &*links : nullptr, links ? nullptr : &links.error());
    if (diff.empty()) return status;
    std::string text = i18n::T("Abweichung von der Aufzeichnung:\n", "Differs from the recording:\n");
    for (const auto& d : diff) text += "  " + d + "\n";
    put(stderr, text);
    return 1;
  };
  if (!links) {
    clean.now();
    endIfSignalled();
    if (links.error().Is(hosters::ErrNeedBrowser)) {
      put(stdout, i18n::T("→ Browser-Assistent nötig (Captcha oder zu lange Wartezeit)",
                          "→ browser assistant needed (captcha or waiting time too long)") +
                      "\n");
      return checked(3);
    }
    if (!replayed.Checks()) return platform::Fail(links.error());
    (void)fail(links.error());
    return checked(1);
  }
  std::string out;
  for (const auto& l : *links) {
    const std::string size = l.Size > 0 ? fmt::format(" ({} Bytes)", l.Size) : "";
    out += fmt::format("→ {}{}\n  {}\n", l.Name, size, l.URL);
  }
  put(stdout, out);
  cancel();
  clean.now();
  endIfSignalled();
  return checked(0);
}

}  // namespace kxplugin
