#pragma once
// Small file helpers for tests: reading, writing and inspecting what the code
// under test left on disk. Test code only.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::fstest {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether anything, a dangling link included, stands at `path`.
inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Writes root/rel, creating its folders.
inline void Put(const std::string& root, const std::string& rel, const std::string& content = "x") {
  for (size_t p = rel.find('/'); p != std::string::npos; p = rel.find('/', p + 1)) {
    ::mkdir((root + "/" + rel.substr(0, p)).c_str(), 0755);
  }
  std::ofstream(root + "/" + rel, std::ios::binary) << content;
}

// Lowers the soft limit of open descriptors while it lives.
class FdLimit {
 public:
  explicit FdLimit(rlim_t n) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit low = saved_;
    low.rlim_cur = std::min(low.rlim_cur, n);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  ~FdLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  FdLimit(const FdLimit&) = delete;
  FdLimit& operator=(const FdLimit&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace platform::fstest
