#pragma once
// Small file helpers for tests: reading, writing and inspecting what the code
// under test left on disk, on either system. Test code only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "internal/platform/os/fs.h"
#include "internal/platform/os/path.h"

#ifdef _WIN32
#include <windows.h>

#include "internal/platform/os/win32/win32_error.h"
#include "internal/platform/os/win32/win32_text.h"
#else
#include <signal.h>
#include <sys/resource.h>
#endif

namespace platform::fstest {

// A path for the standard library: bytes as they are on POSIX systems,
// UTF-8 on Windows (where narrow strings would be read in the code page).
inline std::filesystem::path FsPath(const std::string& path) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
#else
  return std::filesystem::path(path);
#endif
}

// `rel` ("/"-separated) with the system's separator, as the code under test
// writes paths.
inline std::string Native(std::string rel) {
#ifdef _WIN32
  std::replace(rel.begin(), rel.end(), '/', '\\');
#endif
  return rel;
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether anything, a dangling link included, stands at `path`.
inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(FsPath(path), ec));
}

// Writes root/rel, creating its folders.
inline void Put(const std::string& root, const std::string& rel, const std::string& content = "x") {
  const auto file = FsPath(root) / FsPath(rel);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream(file, std::ios::binary) << content;
}

// A new folder below the temporary folder, removed with all it holds.
class TempFolder {
 public:
  explicit TempFolder(const char* prefix = "kxfstest") : path_(MakeTempDir(prefix).value()) {}
  ~TempFolder() { (void)RemoveAll(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  // The path of rel ("/"-separated) inside, written as the system writes it.
  std::string operator/(const std::string& rel) const { return path_ + kPathSeparator + Native(rel); }
  // Writes path/rel, creating its folders.
  void Put(const std::string& rel, const std::string& content = "x") const { fstest::Put(path_, rel, content); }

 private:
  std::string path_;
};

// The texts the file layer's errors end in, as each system words them.
struct Reasons {
  std::string notFound;      // a missing file
  std::string pathNotFound;  // a missing folder on the way
  std::string exists;
  std::string isDir;
  std::string notDir;
  std::string invalid;
};
inline const Reasons& Why() {
#ifdef _WIN32
  static const Reasons r{WinErrorText(ERROR_FILE_NOT_FOUND), WinErrorText(ERROR_PATH_NOT_FOUND),
                         WinErrorText(ERROR_ALREADY_EXISTS), "is a directory",
                         WinErrorText(ERROR_DIRECTORY),      "invalid argument"};
#else
  static const Reasons r{"No such file or directory", "No such file or directory", "File exists", "Is a directory",
                         "Not a directory",           "Invalid argument"};
#endif
  return r;
}

// Points the system's temporary folder (TempDir) at `dir` while it lives:
// $TMPDIR, or %TMP% on Windows.
class TempDirEnv {
 public:
  explicit TempDirEnv(const std::string& dir) {
    const char* old = std::getenv(kName);
    had_ = old != nullptr;
    if (had_) saved_ = old;
    set(dir.c_str());
  }
  ~TempDirEnv() { set(had_ ? saved_.c_str() : nullptr); }
  TempDirEnv(const TempDirEnv&) = delete;
  TempDirEnv& operator=(const TempDirEnv&) = delete;

 private:
#ifdef _WIN32
  static constexpr const char* kName = "TMP";
  static void set(const char* value) {
    // Both the C library's copy and the process's, which GetTempPathW reads.
    _putenv_s(kName, value != nullptr ? value : "");
    ::SetEnvironmentVariableW(L"TMP", value != nullptr ? Widen(value).c_str() : nullptr);
  }
#else
  static constexpr const char* kName = "TMPDIR";
  static void set(const char* value) {
    if (value != nullptr) {
      ::setenv(kName, value, 1);
    } else {
      ::unsetenv(kName);
    }
  }
#endif
  bool had_ = false;
  std::string saved_;
};

#ifndef _WIN32
// Lowers the soft limit of `Resource` (an RLIMIT_ constant) while it lives.
template <auto Resource>
class ResourceLimit {
 public:
  explicit ResourceLimit(rlim_t n) {
    EXPECT_EQ(::getrlimit(Resource, &saved_), 0);
    rlimit low = saved_;
    low.rlim_cur = std::min(low.rlim_cur, n);
    EXPECT_EQ(::setrlimit(Resource, &low), 0);
  }
  ~ResourceLimit() { ::setrlimit(Resource, &saved_); }
  ResourceLimit(const ResourceLimit&) = delete;
  ResourceLimit& operator=(const ResourceLimit&) = delete;

 private:
  rlimit saved_{};
};

// Open descriptors.
using FdLimit = ResourceLimit<RLIMIT_NOFILE>;

// The size of files written: a write beyond it fails with "File too large",
// as SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : oldHandler_(::signal(SIGXFSZ, SIG_IGN)), limit_(bytes) {}
  ~FileSizeLimit() {
    limit_.reset();
    ::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  void (*oldHandler_)(int);
  std::optional<ResourceLimit<RLIMIT_FSIZE>> limit_;
};
#endif

}  // namespace platform::fstest
