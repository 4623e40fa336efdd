#include "tests/e2e/run.h"

#include <filesystem>
#include <fstream>

namespace e2e {

namespace {

// Paths in these tests are UTF-8 on every system; std::filesystem would take
// a narrow string on Windows in the ANSI code page.
std::filesystem::path fromUTF8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string toUTF8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

#ifdef _WIN32
const char* const kExeSuffix = ".exe";
#else
const char* const kExeSuffix = "";
#endif

std::string Program(const std::string& name) { return toUTF8(fromUTF8(ExecutableDir()) / (name + kExeSuffix)); }

std::string SpindoraDir() {
  return toUTF8((fromUTF8(ExecutableDir()).parent_path() / "spindora-plugin").lexically_normal());
}

std::string SourceDir() {
  // Relative (to the test's working folder, the folder of these tests) in a
  // Windows build, so that no path of the build machine is in the program.
  static const std::string dir = [] {
    std::string d = toUTF8(std::filesystem::absolute(fromUTF8(KX_SOURCE_DIR)).lexically_normal());
    while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
    return d;
  }();
  return dir;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(fromUTF8(path), ec);
}

void TempDir::Write(const std::string& rel, const std::string& content) const {
  const auto p = fromUTF8(path) / fromUTF8(rel);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string StableTiming(std::string out) {
  const size_t end = out.find(" ms\n");
  const size_t start = out.rfind(", ", end);
  if (end == std::string::npos || start == std::string::npos) return out;
  return out.replace(start + 2, end - start - 2, "N");
}

}  // namespace e2e
