/*
 * Validates a plugin folder in two stages, the manifest first and then checkRun on it, and prints
 * a one-line summary only when both pass; the first error ends the command.
 */
#include "cmd/kxplugin/check.h"

#include <fmt/printf.h>

#include "cmd/kxplugin/load.h"
#include "internal/i18n/i18n.h"

namespace kxplugin {

std::string checkSummary(const plugins::manifest::Manifest& manifest) {
  std::string domains;
  for (size_t i = 0; i < manifest.Domains.size(); ++i) {
    if (i > 0) domains += ", ";
    domains += manifest.Domains[i];
  }
  return fmt::sprintf(i18n::T("OK: %s %s (%s), Domains: %s\n", "OK: %s %s (%s), domains: %s\n"), manifest.Name,
                      manifest.Version, manifest.Type, domains);
}

Outcome runCheck(const std::vector<std::string>& args) {
  // at throws on an empty list; Main prevents that by demanding a word after the command.
  const std::string& folder = args.at(0);
  auto manifest = readManifest(folder);
  if (!manifest) return platform::Fail(manifest.error());
  if (auto st = checkRun(*manifest, folder); !st) return platform::Fail(st.error());
  if (auto st = put(stdout, checkSummary(*manifest)); !st) return platform::Fail(st.error());
  return 0;
}

}  // namespace kxplugin
