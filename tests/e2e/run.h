#pragma once
// Runs a program to its end and collects what it wrote.

#include <string>
#include <vector>

namespace e2e {

struct Output {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs `argv` in `dir` (empty: the current folder) with the given extra
// environment entries ("NAME=value"; the locale variables are cleared first).
Output Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
           const std::string& dir = "");

// Runs kxplugin with the given arguments and language environment.
Output Kxplugin(const std::vector<std::string>& args, const std::string& lang = "de_DE.UTF-8",
                const std::string& dir = "");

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
