#pragma once
// Runs a program to its end and collects what it wrote.

#include <memory>
#include <string>
#include <vector>

namespace e2e {

struct Output {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// A signal sent to the program once its standard error holds `when`
// (POSIX only: Windows has no signals, and Wine cannot send a console
// Ctrl-C or Ctrl-Break to a program that has no terminal).
struct Interrupt {
  std::string when;
  int signal = 0;
  // Or, when not empty: once a file of this name exists anywhere below
  // `below`, which Kxplugin sets to the run's temporary folder.
  std::string whenFile = {};
  std::string below = {};
};

// The programs of the build, found beside the running test program (every
// program lands in <build>/bin), and the source tree. Paths are absolute.
// Program("kxplugin") is <build>/bin/kxplugin, with ".exe" on Windows.
std::string Program(const std::string& name);
// The plugin folder that the spindora-plugin target assembles.
std::string SpindoraDir();
// The root of the source tree.
std::string SourceDir();
// The folder of the running test program.
std::string ExecutableDir();
// ".exe" on Windows, else empty: for plugin programs the tests write.
extern const char* const kExeSuffix;

// Runs `argv` in `dir` (empty: the current folder) with the given extra
// environment entries ("NAME=value"; the locale variables are cleared first).
// The program gets no input. On Windows it ends by force after two minutes,
// which fails the test.
Output Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, const std::string& dir = "",
           const Interrupt& interrupt = {});

// Runs kxplugin with the given arguments and language environment, in a
// temporary folder of its own (TMPDIR; TMP and TEMP on Windows). Every run is
// checked for what it must not leave behind: a test fails when anything
// remains in that folder or when a process that the tool started (or its
// children) is still alive after the tool ended; such processes are killed.
// On Linux this program adopts those processes as a subreaper; on Windows
// the tool runs in a job object, which its descendants join.
//
// The language: on Linux LANG (with LC_ALL and LC_MESSAGES cleared); on
// Windows the interface language, which Wine takes from LC_ALL, so LC_ALL.
Output Kxplugin(const std::vector<std::string>& args, const std::string& lang = "de_DE.UTF-8",
                const std::string& dir = "", const std::vector<std::string>& env = {}, const Interrupt& interrupt = {});

// Whether Kxplugin runs the tool in `lang`: always on Linux. On Windows the
// tool speaks the session's interface language, which no program can choose
// for a child it starts (Wine takes it from the LC_ALL that the test program
// itself was started with), so a case in the other language is left out,
// with a note on standard output; CTest runs the tests that have such cases
// in a German and in an English session.
bool Speaks(const std::string& lang);

// A program that runs beside the tests (a server) until the object dies,
// which ends it (SIGTERM; on Windows by force); the leftover check ignores
// it. The first line it prints is kept.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  const std::string& firstLine() const { return first_; }

 private:
  struct Proc;
  std::unique_ptr<Proc> proc_;
  std::string first_;
};

// A fresh temporary folder, removed by the destructor.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  // Writes `content` to path/rel, creating folders as needed.
  void Write(const std::string& rel, const std::string& content) const;
};

// The SDK's sample plugins: the rules one, and spindora's built folder.
inline const std::string kRules = SourceDir() + "/sdk/beispiele/regeln";
inline const std::string kSpindora = SpindoraDir();

// `out` with the milliseconds of the timing line replaced by "N": they vary,
// everything else is compared whole.
std::string StableTiming(std::string out);

}  // namespace e2e
