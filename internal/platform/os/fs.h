#pragma once
// Files and folders: status queries, a sorted walk that never follows links,
// temporary folders, recursive removal, and file handles for reading,
// creating below a root without leaving it, and replacing a file atomically.
// Error texts are "<path>: <system reason>"; a path holding a NUL byte names
// no file and fails with "Invalid argument" ("invalid argument" on Windows).
//
// On Windows names are UTF-8 here and UTF-16 for the system; the permission
// bits are what the read-only attribute gives (0444 or 0666, folders 0555 or
// 0777), and a file created with a mode without owner write permission
// (0200) is made read-only. Links there are the reparse points of symbolic
// links and junctions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace platform {

enum class FileType { Regular, Directory, Symlink, Other };

// Says that a file or folder does not exist; the errors of these functions
// wrap it then (see IsNotExist).
extern const Error ErrNotExist;
// Whether `err` is or wraps ErrNotExist.
[[nodiscard]] bool IsNotExist(const Error& err);

struct FileInfo {
  FileType type = FileType::Other;
  uint32_t mode = 0;  // permission bits, 07777
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
  uint64_t dev = 0;   // device and inode (volume and file index): the file's identity
  uint64_t ino = 0;   // whatever path reaches it
};

// Whether both describe the same file.
[[nodiscard]] inline bool SameFile(const FileInfo& a, const FileInfo& b) { return a.dev == b.dev && a.ino == b.ino; }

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

// The system's folder for temporary files: $TMPDIR when set, else /tmp; on
// Windows what GetTempPathW gives (%TMP%, %TEMP%, ...) without a final "\".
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
  // Opens whatever stands at `path` for reading, links followed: a folder,
  // and a FIFO without waiting for a writer, are opened too, for Info to
  // tell. Fails when it is missing (IsNotExist) or cannot be opened.
  [[nodiscard]] static Result<File> OpenAny(const std::string& path);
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
  // Reads up to buf.size() bytes at `offset` without using the position of
  // Read; 0 at the end. Several threads may read one file so at once.
  [[nodiscard]] Result<size_t> ReadAt(std::span<char> buf, uint64_t offset) const;
  // Writes all of data. Fails on a write error (a full disk included).
  [[nodiscard]] Status Write(std::span<const char> data);
  // The status of the open file.
  [[nodiscard]] Result<FileInfo> Info() const;
  // Closes the file; a failing close (lost delayed writes) is an error.
  [[nodiscard]] Status Close();

 private:
  friend class ReplacingFile;
  friend Result<std::string> ReadFileUpTo(const std::string& path, size_t limit);
  // A descriptor on POSIX systems, a HANDLE on Windows; -1 for none (which
  // is also INVALID_HANDLE_VALUE).
  using Native = intptr_t;
  File(Native h, std::string path) : h_(h), path_(std::move(path)) {}
  Native h_ = -1;
  std::string path_;
};

// Writes `target` as a plain create-and-write reaches it, but replaces a file
// only when the new content is complete. A link is followed to the file it
// names (which need not exist yet). That file, when new or regular, is
// written under a hidden name (".<name>.<random>") beside it and renamed over
// it by Commit; an existing one keeps its permission bits and, where the
// system allows, its owner, and stays untouched until then. Anything else
// that exists there (a device, a FIFO) is opened and written directly, as is
// a writable file in a folder that takes no new files. On Windows the
// rename is MoveFileExW with MOVEFILE_REPLACE_EXISTING, the hidden file may
// be removed while it is open, and a new file beside an existing one takes
// over its hidden and system attributes. A link that leads nowhere yet is
// replaced itself there, not followed.
class ReplacingFile {
 public:
  // Fails, naming the target, when it is empty, a folder, an existing file
  // that may not be written, or when the file cannot be created or opened.
  // Opening a FIFO waits for its reader.
  [[nodiscard]] static Result<ReplacingFile> Create(const std::string& target);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Removes an uncommitted hidden file.
  ~ReplacingFile();

  // The file to write; its errors name the target, not the hidden name.
  [[nodiscard]] File& Out() { return file_; }
  // The hidden file; empty when the target is written directly.
  [[nodiscard]] const std::string& TempPath() const { return temp_; }
  // Closes the file and renames it over the target. On failure the hidden
  // file is removed and the target left as it was (a direct write stays as
  // far as it got).
  [[nodiscard]] Status Commit();

 private:
  ReplacingFile(File file, std::string temp, std::string dest)
      : file_(std::move(file)), temp_(std::move(temp)), dest_(std::move(dest)) {}
  void discard();
  File file_;
  std::string temp_;  // empty for a direct write
  std::string dest_;  // what the hidden file is renamed to: the target with links resolved
  bool done_ = false;
};

// Removes the hidden file of every ReplacingFile not yet committed or
// destroyed. For the last act of a process that a signal ends: safe to call
// from any thread while others write to those files.
void RemoveUnfinishedReplacements();

}  // namespace platform
