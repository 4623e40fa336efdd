#pragma once
// Files and folders: status queries, a sorted walk that never follows links,
// temporary folders, recursive removal, and file handles for reading,
// creating below a root without leaving it, and replacing a file atomically.
// Error texts are "<path>: <system reason>".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace platform {

enum class FileType { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileType type = FileType::Other;
  uint32_t mode = 0;  // permission bits, 07777
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
};

// The status of `path`, following links. Fails when it cannot be queried.
[[nodiscard]] Result<FileInfo> Stat(const std::string& path);
// The status of `path` itself; a link is reported as FileType::Symlink.
[[nodiscard]] Result<FileInfo> Lstat(const std::string& path);

// The content of the regular file at `path` (links followed), but never more
// than `limit` + 1 bytes, so a caller can refuse an oversized file without
// reading it whole. The open cannot block on a FIFO. Fails when the file is
// missing, unreadable or not a regular file.
[[nodiscard]] Result<std::string> ReadFileUpTo(const std::string& path, size_t limit);

// `path` made absolute against the working directory and cleaned; links are
// not resolved. Fails only when the working directory cannot be determined.
[[nodiscard]] Result<std::string> AbsPath(const std::string& path);
// The absolute path with every link resolved. Fails when it does not exist.
[[nodiscard]] Result<std::string> RealPath(const std::string& path);

enum class WalkStep { Continue, SkipDir };

struct WalkEntry {
  std::string path;  // the root joined with rel
  std::string rel;   // relative to the root, "/"-separated; "." for the root
  // Lstat of the entry; for a folder that cannot be read, a second report of
  // the same folder carries that error.
  Result<FileInfo> info;
};
using WalkFunc = std::function<Result<WalkStep>(const WalkEntry&)>;

// Reports the root and everything below it, depth first, the names of each
// folder in byte-wise order. Links are reported, never followed; only the
// root itself is followed when it is a link. SkipDir on a folder leaves out
// everything below it. Returns the first error that `visit` returns.
[[nodiscard]] Status Walk(const std::string& root, const WalkFunc& visit);

// The system's folder for temporary files: $TMPDIR when set, else /tmp.
[[nodiscard]] std::string TempDir();
// Creates a new folder "<prefix><random>" in TempDir(), accessible to the
// owner only, and returns its path. Fails when it cannot be created, with
// the temporary directory's path in the error.
[[nodiscard]] Result<std::string> MakeTempDir(std::string_view prefix);
// Creates the folder `path` (permission bits 0755 before the mask); its
// parent must exist. Fails when it cannot be created or exists already.
[[nodiscard]] Status MakeDir(const std::string& path);
// Removes `path` and, for a folder, everything below it; links are removed,
// never followed. A missing path is success. Fails with the first error.
[[nodiscard]] Status RemoveAll(const std::string& path);

// An open file; closed by the destructor.
class File {
 public:
  // Opens a regular file for reading. Fails when it is missing, unreadable,
  // a link (links are not followed) or not a regular file.
  [[nodiscard]] static Result<File> OpenRead(const std::string& path);
  // Creates the new file root/rel for writing with permission bits `mode`
  // (before the process's mask), creating missing folders of rel with 0755.
  // No component of rel is followed if it is a link, and the file must not
  // exist yet. rel is "/"-separated without "." or ".." components; the
  // root itself must exist. Fails with the path of the failing step.
  [[nodiscard]] static Result<File> CreateBelow(const std::string& root, std::string_view rel, uint32_t mode);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  [[nodiscard]] const std::string& Path() const { return path_; }
  // Reads up to buf.size() bytes; 0 means the end. Fails on a read error.
  [[nodiscard]] Result<size_t> Read(std::span<char> buf);
  // Writes all of data. Fails on a write error (a full disk included).
  [[nodiscard]] Status Write(std::span<const char> data);
  // The status of the open file.
  [[nodiscard]] Result<FileInfo> Info() const;
  // Closes the file; a failing close (lost delayed writes) is an error.
  [[nodiscard]] Status Close();

 private:
  friend class ReplacingFile;
  friend Result<std::string> ReadFileUpTo(const std::string& path, size_t limit);
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// A new file that replaces `target` only when it is complete: it is written
// under a hidden name (".<target name>.<random>") in the target's folder and
// renamed over the target by Commit. Until then the target is untouched; the
// destructor removes an uncommitted temporary file.
class ReplacingFile {
 public:
  // Creates the temporary file with permission bits 0666 before the mask.
  // Fails when the target is a folder or the file cannot be created.
  [[nodiscard]] static Result<ReplacingFile> Create(const std::string& target);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // The file to write; its errors name the target, not the hidden name.
  [[nodiscard]] File& Out() { return file_; }
  [[nodiscard]] const std::string& TempPath() const { return temp_; }
  // Closes the file and renames it over the target. On failure the
  // temporary file is removed and the target left as it was.
  [[nodiscard]] Status Commit();

 private:
  ReplacingFile(File file, std::string temp, std::string target)
      : file_(std::move(file)), temp_(std::move(temp)), target_(std::move(target)) {}
  File file_;
  std::string temp_;
  std::string target_;
  bool done_ = false;
};

}  // namespace platform
