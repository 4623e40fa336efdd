#pragma once
// The plugin package (.kxp): packing a plugin folder into a ZIP archive and
// unpacking a package, which may come from anyone, into a temporary folder.

#include <cstdint>
#include <string>

#include "internal/platform/context.h"
#include "internal/platform/error.h"

namespace package {

// Packs the regular files below `folder` into the package `target` and
// returns how many it wrote. Left out: names beginning with ".", the name
// "__pycache__", names ending in ".kxp" (folders with all below them) and the
// target itself, recognised by identity whatever path leads to it; so are
// FIFOs, sockets and devices, which hold no file content. A link to a file
// inside the folder is packed as that file; any other link fails with
// "<path>: Link führt nicht zu einer Datei im Plugin-Ordner". Before anything
// is written it also refuses an empty target, a relative one when the working
// folder is gone, an existing target inside the folder (or one of the files
// packed) that is no ZIP archive, and a name that is not UTF-8. The target is
// written through platform::ReplacingFile, so on failure an existing target
// stays as it was. SIGINT, SIGTERM and SIGHUP while it writes remove the
// hidden file and end the process with that signal. Otherwise fails with the
// first error of walking, reading or writing, the writer's own ones through
// packError. Entries record the permission bits the system reports: on
// Windows, which has only a read-only attribute, 0666 or 0444 (so a package
// made there carries no execute bits; programs of a Windows plugin need none).
[[nodiscard]] platform::Result<int> pack(const std::string& folder, const std::string& target);

// An error of pack's ZIP writer as the user reads it: the writer's own
// failures (name too long, compression failed, file grew) in the interface
// language, naming the path; any other error unchanged. Never fails.
[[nodiscard]] platform::Error packError(const platform::Error& err);

struct Unpacked {
  std::string pluginDir;  // the plugin folder: "files" inside tempDir
  std::string tempDir;    // "kxplugin<random>" in the temporary directory; the caller removes it
};

// What the files of a package may hold once unpacked, in all: the most that
// the download manager installs ("Plugin ist entpackt größer als 200 MB"),
// read as MiB. Plugins are small; a package beyond it is a bomb or a mistake.
inline constexpr uint64_t kMaxUnpackedSize = uint64_t{200} << 20;

// Unpacks the package at `path` into a new temporary folder. Checks every
// entry before it writes anything and fails with "unzulässiger Dateiname im
// Plugin: %q" for a name that leads outside the plugin folder, "doppelter
// Dateiname im Plugin: %q" for a name given twice, "Link im Plugin nicht
// erlaubt: %q" for a link entry, "<path>: plugin.json: Datei zu groß (> 64
// MiB)" for a plugin.json beyond what the manifest reader takes and
// "<path>: Plugin ist entpackt größer als 200 MB" when the declared sizes of
// the files add up to more than kMaxUnpackedSize. While it writes, no entry
// yields more than its declared size (the reader fails it) and the files
// never hold more than kMaxUnpackedSize in all. Otherwise fails with the
// archive reader's error or the first error of creating folders and files or
// of copying data (a CRC mismatch included), and with ctx.Err() once ctx has
// ended: it is looked at before each entry and after each 64 KiB written. On
// failure the temporary folder is gone. Files are created with 0755 whatever
// the package says, so on Windows none is read-only. There a backslash in a
// name separates as "/" does, and a name with a colon (a drive, or a stream
// of another file) is refused.
[[nodiscard]] platform::Result<Unpacked> unpackPackage(const platform::Context& ctx, const std::string& path);
// The same, never cancelled.
[[nodiscard]] platform::Result<Unpacked> unpackPackage(const std::string& path);

}  // namespace package
