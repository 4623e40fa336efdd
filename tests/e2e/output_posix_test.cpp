// What the tool writes where POSIX systems show it: a plugin that writes
// terminal commands through every channel it has.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/files.h"
#include "tests/e2e/run.h"

extern "C" char** environ;

namespace e2e {
namespace {

// The timing line's milliseconds vary; everything else is compared whole.
std::string stableTiming(std::string out) {
  const size_t end = out.find(" ms\n");
  const size_t start = out.rfind(", ", end);
  if (end == std::string::npos || start == std::string::npos) return out;
  return out.replace(start + 2, end - start - 2, "N");
}

// A process plugin in sh: it answers hello, then writes terminal commands,
// carriage returns and forged lines to its standard error, in a log
// message, in a line that is no message, and in its error answer.
const char* const kHostilePlugin = R"(read -r hello
printf '%s\n' '{"id":1,"result":{"protocol":1}}'
read -r resolve
printf 'err\033]0;title\007 \033[2J\rFehler: forged\n' >&2
printf '%s\n' '{"method":"log","params":{"message":"log\u001b[2J\nFehler: forged\u0085\u2028x"}}'
printf 'junk\033[31m\302\233\n'
printf '%s\n' '{"id":2,"error":{"code":"weird","message":"Datei offline: \u001b]0;t\u0007\r\nFehler: forged"}}'
read -r shutdown
)";

TEST(Output, PluginTextNeverDrivesTheTerminal) {
  TempDir d;
  d.Write("p/plugin.json", R"({"id":"feind","name":"Feind","version":"1.0.0","author":"A","type":"process",
    "domains":["feind.example"],"run":{"default":["sh","plugin.sh"]}})");
  d.Write("p/plugin.sh", kHostilePlugin);
  struct Case {
    std::string lang, errorLine;
  } cases[] = {
      {"de_DE.UTF-8", R"(Fehler: Datei offline: \x1b]0;t\a\r\nFehler: forged)"},
      // Translated first, then escaped.
      {"en_US.UTF-8", R"(Error: File offline: \x1b]0;t\a\r\nFehler: forged)"},
  };
  for (const auto& c : cases) {
    const auto o = Kxplugin({"test", d.path + "/p", "http://feind.example/f", "-v"}, c.lang);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(stableTiming(o.out), "Feind 1.0.0, N ms\n");
    // Every message one line, its controls visible; the order of the
    // plugin's channels is not fixed.
    for (const char* line : {
             R"(  · stderr: err\x1b]0;title\a \x1b[2J\rFehler: forged)",
             R"(  · log\x1b[2J\nFehler: forged\u0085\u2028x)",
             R"(  · ungültige Nachricht: junk\x1b[31m\u009b)",
         }) {
      EXPECT_NE(o.err.find("\n" + std::string(line) + "\n"), std::string::npos) << line << "\n" << o.err;
    }
    EXPECT_TRUE(o.err.ends_with("\n" + c.errorLine + "\n")) << o.err;
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\r'), std::string::npos) << o.err;
  }
}

}  // namespace
}  // namespace e2e
