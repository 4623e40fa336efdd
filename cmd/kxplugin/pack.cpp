#include "cmd/kxplugin/pack.h"

#include <fmt/printf.h>

#include "cmd/kxplugin/load.h"
#include "internal/i18n/i18n.h"
#include "internal/package/package.h"
#include "internal/platform/os/signals.h"

namespace kxplugin {

Outcome runPack(const std::vector<std::string>& args) {
  // A package beyond the file-size limit is an error to report, not a
  // reason for the process to die with its hidden file left behind.
  platform::IgnoreFileSizeSignal();
  const std::string& folder = args.at(0);
  auto manifest = readManifest(folder);
  if (!manifest) return platform::Fail(manifest.error());
  if (auto st = checkRun(*manifest, folder); !st) return platform::Fail(st.error());
  const std::string target = args.size() > 1 ? args[1] : manifest->ID + "-" + manifest->Version + ".kxp";
  auto count = package::pack(folder, target);
  if (!count) return platform::Fail(count.error());
  const std::string summary =
      fmt::sprintf(i18n::T("Gepackt: %s (%d Dateien). Einreichen unter Konto → Meine Plugins.\n",
                           "Packed: %s (%d files). Submit it under Account → My plugins.\n"),
                   target, *count);
  if (auto st = put(stdout, summary); !st) return platform::Fail(st.error());
  return 0;
}

}  // namespace kxplugin
