#include "internal/platform/console.h"

namespace platform {

void SetUpConsole() {}  // the streams carry bytes already

std::vector<std::string> CommandLineArgs(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void WriteStd(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace platform
