// Feeds arbitrary bytes to unpackPackage as a package file. Whatever the
// bytes, unpacking must not crash, must leave no temporary folder behind on
// failure, and must write nothing outside its plugin folder on success.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/package/package.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A private temporary directory for the whole run, so the check for leftovers
// sees only what this process made.
const std::string& sandbox() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-unpack-fuzz-XXXXXX").string();
    check(::mkdtemp(tmpl.data()) != nullptr);
    ::setenv("TMPDIR", tmpl.c_str(), 1);
    return tmpl;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const fs::path root = sandbox();
  const fs::path pkg = root / "input.kxp";
  {
    std::ofstream out(pkg, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto unpacked = package::unpackPackage(pkg.string());
  if (unpacked) {
    // Everything below the temporary folder lies in its "files" folder and
    // no link was made.
    const fs::path temp = unpacked->tempDir;
    check(fs::path(unpacked->pluginDir) == temp / "files");
    for (const auto& e : fs::recursive_directory_iterator(temp)) check(!e.is_symlink());
    for (const auto& e : fs::directory_iterator(temp)) check(e.path().filename() == "files");
    fs::remove_all(temp);
  }
  // Nothing but the input file may remain.
  for (const auto& e : fs::directory_iterator(root)) check(e.path() == pkg);
  return 0;
}
