#include "cmd/kxplugin/load.h"

#include <fmt/printf.h>

#include "internal/i18n/i18n.h"
#include "internal/platform/os/fs.h"
#include "internal/platform/os/path.h"

namespace kxplugin {

namespace manifest = plugins::manifest;

platform::Result<manifest::Manifest> readManifest(const std::string& folder) {
  // At most one byte beyond the limit is read, so a huge file is refused by
  // the parser without first filling the memory.
  auto data = platform::ReadFileUpTo(platform::JoinPath(folder, "plugin.json"), manifest::kMaxManifestSize);
  // The reason (missing, a folder of that name, no access) is not reported.
  if (!data) {
    return platform::Fail(
        fmt::sprintf(i18n::T("plugin.json nicht gefunden in %s", "plugin.json not found in %s"), folder));
  }
  auto parsed = manifest::ParseManifest(*data);
  if (!parsed.status) return platform::Fail(parsed.status.error());
  return std::move(*parsed.manifest);
}

platform::Status checkRun(const manifest::Manifest& m, const std::string& folder) {
  for (const auto& [key, command] : m.Run) {
    if (command.empty()) continue;
    const std::string& program = command.front();
    if (program.find('/') == std::string::npos) continue;  // found on the search path, not in the folder
    std::string native = program;
    for (char& c : native) {
      if (c == '/') c = platform::kPathSeparator;
    }
    if (!platform::Stat(platform::JoinPath(folder, native))) {
      return platform::Fail(fmt::sprintf(i18n::T("run.%s: %s fehlt", "run.%s: %s is missing"), key, program));
    }
  }
  return {};
}

}  // namespace kxplugin
