#pragma once
// The plugin package (.kxp): packing a plugin folder into a ZIP archive and
// unpacking a package, which may come from anyone, into a temporary folder.

#include <string>

#include "internal/platform/error.h"

namespace package {

// Packs the regular files below `folder` into the package `target` and
// returns how many it wrote. Left out: names beginning with ".", the name
// "__pycache__", names ending in ".kxp" (folders with all below them) and the
// target itself; so are FIFOs, sockets and devices, which hold no file
// content. A link to a file inside the folder is packed as that file;
// any other link fails with "<path>: Link führt nicht zu einer Datei im
// Plugin-Ordner". The package is written under a hidden name beside the
// target and renamed over it when complete, so on failure an existing target
// stays as it was and nothing else is left. Fails with the first error of
// creating the package, walking, reading or writing.
[[nodiscard]] platform::Result<int> pack(const std::string& folder, const std::string& target);

struct Unpacked {
  std::string pluginDir;  // the plugin folder: "files" inside tempDir
  std::string tempDir;    // "kxplugin<random>" in the temporary directory; the caller removes it
};

// Unpacks the package at `path` into a new temporary folder. Checks every
// entry before it writes anything and fails with "unzulässiger Dateiname im
// Plugin: %q" for a name that leads outside the plugin folder, "doppelter
// Dateiname im Plugin: %q" for a name given twice and "Link im Plugin nicht
// erlaubt: %q" for a link entry; otherwise with the archive reader's error
// or the first error of creating folders and files or of copying data (a
// CRC mismatch included). On failure the temporary folder is gone.
[[nodiscard]] platform::Result<Unpacked> unpackPackage(const std::string& path);

}  // namespace package
