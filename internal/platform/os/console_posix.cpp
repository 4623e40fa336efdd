#include "internal/platform/os/console.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "internal/platform/os/signals.h"

namespace platform {

const Error ErrBrokenPipe("broken pipe");

namespace {

// The system's text for an errno value as Go writes it: lower-case initial.
std::string reasonText(int err) {
  const char* d = err != 0 ? strerrordesc_np(err) : nullptr;
  std::string s = d != nullptr ? d : "input/output error";
  if (s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] == '/')) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

void SetUpConsole() {}  // the streams carry bytes already

std::vector<std::string> CommandLineArgs(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

Status WriteStd(std::FILE* out, std::string_view text) {
  errno = 0;
  const bool whole = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fflush(out) == 0 && whole) return {};
  const int err = errno;
  std::clearerr(out);  // a later write tries afresh
  if (err == EPIPE) return Fail(ErrBrokenPipe);
  return Fail(std::string(out == stderr ? "write /dev/stderr: " : "write /dev/stdout: ") + reasonText(err));
}

void EndWithBrokenPipe() { EndWithSignal(SIGPIPE); }

}  // namespace platform
