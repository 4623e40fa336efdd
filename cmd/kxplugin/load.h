#pragma once
// What check, pack and test read of a plugin folder.

#include <string>

#include "internal/platform/error.h"
#include "internal/plugins/manifest/manifest.h"

namespace kxplugin {

// Reads and validates <folder>/plugin.json. Fails with "plugin.json nicht
// gefunden in <folder>" when the file cannot be read (missing, a folder, no
// access, not a regular file), otherwise with the manifest's reading or
// validation error.
[[nodiscard]] platform::Result<plugins::manifest::Manifest> readManifest(const std::string& folder);

// Checks that the program of every run entry that names a path (it holds a
// "/") exists below the folder, in the order of the keys. Fails with
// "run.<key>: <program> fehlt".
[[nodiscard]] platform::Status checkRun(const plugins::manifest::Manifest& manifest, const std::string& folder);

}  // namespace kxplugin
