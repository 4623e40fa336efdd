/*
 * Implements the check command and the text and exits around it. runCheck passes a folder to
 * readManifest, hands the resulting manifest to checkRun, and prints checkSummary once both
 * succeed. The reading functions return their errors as values; only usage and fail end the
 * process, with status 2 and 1. All user-facing text is chosen by language when it is built.
 */
#include "cmd/kxplugin/frontend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <cstdio>
#include <cstdlib>

#include <fmt/printf.h>

#include "internal/i18n/i18n.h"
#include "internal/platform/path.h"

namespace kxplugin {

namespace {

// Writes the whole text to the stream; output errors at exit are not
// reportable anywhere, so they are ignored.
void put(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  // Flushing at once keeps standard output and standard error in the order they were written.
  std::fflush(out);
}

// Reads the file, but never more than `limit` + 1 bytes, so that a huge file
// is refused by the parser without first filling the memory.
std::optional<std::string> readFileUpTo(const std::string& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  // Reading goes on at exactly `limit` bytes, so a longer file is seen as longer and not mistaken
  // for one that just fits. A pass can add a whole buffer, so the result may exceed the limit by
  // up to 65536 bytes.
  while (data.size() <= limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal arrived before anything was read, so no data is lost by trying again.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;  // EISDIR lands here for a folder named plugin.json
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

std::string usageText() {
  return i18n::T(
      "kxplugin – Werkzeug für Kestrix-Plugins\n"
      "\n"
      "  kxplugin check <ordner>                 plugin.json prüfen\n"
      "  kxplugin pack  <ordner> [ziel.kxp]      Ordner als .kxp-Datei packen (zum Einreichen)\n"
      "  kxplugin test  <ordner|datei.kxp> <link> [-user NAME -pass PASS -apikey KEY] [-v]\n"
      "                                          Link mit dem Plugin auflösen, ohne zu laden\n"
      "\n"
      "Anleitung: Kestrix-Website → Entwickler",
      "kxplugin – tool for Kestrix plugins\n"
      "\n"
      "  kxplugin check <folder>                 check plugin.json\n"
      "  kxplugin pack  <folder> [target.kxp]    pack a folder as .kxp file (for submission)\n"
      "  kxplugin test  <folder|file.kxp> <link> [-user NAME -pass PASS -apikey KEY] [-v]\n"
      "                                          resolve a link with the plugin without downloading\n"
      "\n"
      "Guide: Kestrix website → Developers");
}

void usage() {
  put(stderr, usageText() + "\n");
  std::exit(2);
}

void fail(const platform::Error& err) {
  put(stderr, i18n::T("Fehler: ", "Error: ") + i18n::Tr(err.Text()) + "\n");
  std::exit(1);
}

platform::Result<plugins::manifest::Manifest> readManifest(const std::string& folder) {
  auto data = readFileUpTo(platform::JoinPath(folder, "plugin.json"), plugins::manifest::kMaxManifestSize);
  // The reason (missing, a folder of that name, no access) is not reported.
  if (!data) {
    return platform::Fail(fmt::sprintf(i18n::T("plugin.json nicht gefunden in %s", "plugin.json not found in %s"), folder));
  }
  // The parser returns a status and a manifest side by side; the manifest may be dereferenced only
  // after the status has been found good.
  auto parsed = plugins::manifest::ParseManifest(*data);
  if (!parsed.status) return platform::Fail(parsed.status.error());
  return std::move(*parsed.manifest);
}

platform::Status checkRun(const plugins::manifest::Manifest& manifest, const std::string& folder) {
  for (const auto& [key, command] : manifest.Run) {
    // This must precede front(), which is undefined on an empty command.
    if (command.empty()) continue;
    const std::string& program = command.front();
    if (program.find('/') == std::string::npos) continue;  // found on the search path, not in the folder
    // The separators are changed in a copy, so that the error shows the program as the manifest
    // spells it, for example "bin/spin".
    std::string native = program;
    for (char& c : native) {
      if (c == '/') c = platform::kPathSeparator;
    }
    struct stat st {};
    // Only existence is tested: a folder of that name passes, and the execute permission is not
    // looked at. The first entry that fails ends the check.
    if (::stat(platform::JoinPath(folder, native).c_str(), &st) != 0) {
      return platform::Fail(fmt::sprintf(i18n::T("run.%s: %s fehlt", "run.%s: %s is missing"), key, program));
    }
  }
  return {};
}

std::string checkSummary(const plugins::manifest::Manifest& manifest) {
  std::string domains;
  for (size_t i = 0; i < manifest.Domains.size(); ++i) {
    // The separator goes before every domain but the first, so two domains read "a.example,
    // b.example" and an empty list adds nothing.
    if (i > 0) domains += ", ";
    domains += manifest.Domains[i];
  }
  return fmt::sprintf(i18n::T("OK: %s %s (%s), Domains: %s\n", "OK: %s %s (%s), domains: %s\n"), manifest.Name,
                      manifest.Version, manifest.Type, domains);
}

int runCheck(const std::vector<std::string>& args) {
  // at() throws when there is no folder word, so the caller must have checked the count.
  const std::string& folder = args.at(0);
  auto manifest = readManifest(folder);
  // fail does not return, which is what makes the dereferences of `manifest` below valid.
  if (!manifest) fail(manifest.error());
  if (auto st = checkRun(*manifest, folder); !st) fail(st.error());
  put(stdout, checkSummary(*manifest));
  return 0;
}

}  // namespace kxplugin
