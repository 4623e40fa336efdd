#pragma once
// Runs a program to its end and collects what it wrote.

#include <string>
#include <vector>

namespace e2e {

struct Output {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// A signal sent to the program once its standard error holds `when`.
struct Interrupt {
  std::string when;
  int signal = 0;
};

// Runs `argv` in `dir` (empty: the current folder) with the given extra
// environment entries ("NAME=value"; the locale variables are cleared first).
Output Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
           const std::string& dir = "", const Interrupt& interrupt = {});

// Runs kxplugin with the given arguments and language environment, in a
// TMPDIR of its own. Every run is checked for what it must not leave behind:
// a test fails when anything remains in that TMPDIR or when a process that
// the tool started (or its children, which this test program adopts as a
// subreaper) is still alive after the tool ended; such processes are killed.
Output Kxplugin(const std::vector<std::string>& args, const std::string& lang = "de_DE.UTF-8",
                const std::string& dir = "", const std::vector<std::string>& env = {},
                const Interrupt& interrupt = {});

// A program that runs beside the tests (a server) until the object dies;
// the leftover check ignores it. The first line it prints is kept.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  const std::string& firstLine() const { return first_; }

 private:
  int pid_ = -1;
  int out_ = -1;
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

}  // namespace e2e
