#include "internal/platform/os/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "internal/platform/os/fs_internal.h"
#include "internal/platform/os/path.h"

namespace platform {

namespace {

Error sysError(std::string_view path, int err) {
  std::string text(path);
  text += ": ";
  char buf[128];
  text += ::strerror_r(err, buf, sizeof buf);  // GNU's: the text, in buf or static
  if (err == ENOENT) return Error::Wrapped(std::move(text), ErrNotExist);
  return Error(std::move(text));
}

// The system would read such a path only up to the NUL: a different file.
bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileType::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = FileType::Symlink;
  }
  info.mode = st.st_mode & 07777;
  info.size = static_cast<uint64_t>(st.st_size);
  info.mtime = st.st_mtim.tv_sec;
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  return info;
}

// Owns a descriptor for the lifetime of a scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The entry names of an open folder (without "." and ".."); takes over `fd`.
Result<std::vector<std::string>> readNames(int fd, std::string_view path) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return Fail(sysError(path, err));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return Fail(sysError(path, errno));
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

Result<FileInfo> lstatInfo(const std::string& path) {
  if (hasNul(path)) return Fail(sysError(path, EINVAL));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(sysError(path, errno));
  return infoOf(st);
}

Status walkFrom(const std::string& path, const std::string& rel, Result<FileInfo> info, const WalkFunc& visit) {
  const bool isDir = info && info->type == FileType::Directory;
  auto step = visit(WalkEntry{path, rel, std::move(info)});
  if (!step) return Fail(step.error());
  if (!isDir || *step == WalkStep::SkipDir) return {};

  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto names = fd < 0 ? Result<std::vector<std::string>>(Fail(sysError(path, errno))) : readNames(fd, path);
  if (!names) {
    auto again = visit(WalkEntry{path, rel, Fail(names.error())});
    if (!again) return Fail(again.error());
    return {};
  }
  // std::string compares like memcmp, which is the byte-wise order we want.
  std::sort(names->begin(), names->end());
  for (const auto& name : *names) {
    std::string childPath = JoinPath(path, name);
    std::string childRel = rel == "." ? name : rel + "/" + name;
    auto childInfo = lstatInfo(childPath);
    if (auto st = walkFrom(childPath, childRel, std::move(childInfo), visit); !st) return st;
  }
  return {};
}

// Removes the folder `name` of `dirfd` with everything below it, without
// recursion and with two descriptors at most: an unpacked package may nest
// folders some 30,000 deep, beyond both the stack and the descriptor limit.
// The way back up goes through "..", checked against the folder we came from.
Status removeTree(int dirfd, const std::string& name, const std::string& path) {
  struct Level {
    std::string name;               // in the folder above
    std::vector<std::string> left;  // entries still to remove
    dev_t upDev = 0;                // the folder above
    ino_t upIno = 0;
  };
  const auto openDir = [](int at, const char* n) {
    return ::openat(at, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  };
  // All names first: removing entries while reading a folder may skip some.
  const auto namesOf = [](int fd, const std::string& where) -> Result<std::vector<std::string>> {
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // fdopendir takes over its descriptor
    if (dup < 0) return Fail(sysError(where, errno));
    return readNames(dup, where);
  };
  std::string curPath = path;  // of `cur`, for error texts
  Fd cur(openDir(dirfd, name.c_str()));
  if (cur.fd < 0) return Fail(sysError(path, errno));
  auto top = namesOf(cur.fd, curPath);
  if (!top) return Fail(top.error());
  std::vector<Level> stack;
  stack.push_back(Level{name, std::move(*top)});
  while (stack.size() > 1 || !stack.back().left.empty()) {
    if (!stack.back().left.empty()) {
      const std::string child = std::move(stack.back().left.back());
      stack.back().left.pop_back();
      if (::unlinkat(cur.fd, child.c_str(), 0) == 0 || errno == ENOENT) continue;
      const std::string childPath = curPath + "/" + child;
      if (errno != EISDIR && errno != EPERM) return Fail(sysError(childPath, errno));
      struct stat here {};
      if (::fstat(cur.fd, &here) != 0) return Fail(sysError(curPath, errno));
      Fd down(openDir(cur.fd, child.c_str()));
      if (down.fd < 0) return Fail(sysError(childPath, errno));
      auto names = namesOf(down.fd, childPath);
      if (!names) return Fail(names.error());
      std::swap(cur.fd, down.fd);
      stack.push_back(Level{child, std::move(*names), here.st_dev, here.st_ino});
      curPath = childPath;
      continue;
    }
    // This folder is empty now: up again, and remove it.
    const Level done = std::move(stack.back());
    stack.pop_back();
    Fd up(openDir(cur.fd, ".."));
    struct stat st {};
    if (up.fd < 0 || ::fstat(up.fd, &st) != 0) return Fail(sysError(curPath + "/..", errno));
    if (st.st_dev != done.upDev || st.st_ino != done.upIno) return Fail(sysError(curPath, ESTALE));  // moved meanwhile
    std::swap(cur.fd, up.fd);
    curPath.resize(curPath.size() - done.name.size() - 1);
    if (::unlinkat(cur.fd, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return Fail(sysError(curPath + "/" + done.name, errno));
    }
  }
  ::close(cur.fd);
  cur.fd = -1;
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return Fail(sysError(path, errno));
  return {};
}

std::string randomSuffix(size_t n) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[32];
  n = std::min(n, sizeof bytes);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(bytes + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // No kernel randomness: names still differ through the process id and
      // the retry loop with O_EXCL, so a weak fallback is safe here.
      const auto pid = static_cast<size_t>(::getpid());
      for (size_t i = got; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>(pid * 31 + i * 7 + static_cast<size_t>(std::rand()));
      }
      break;
    }
    got += static_cast<size_t>(r);
  }
  std::string out;
  for (size_t i = 0; i < n; ++i) out += kChars[bytes[i] % (sizeof kChars - 1)];
  return out;
}

}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  if (hasNul(path)) return Fail(sysError(path, EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(sysError(path, errno));
  return infoOf(st);
}

Result<FileInfo> Lstat(const std::string& path) { return lstatInfo(path); }

Result<std::string> AbsPath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
  if (!cwd) return Fail(sysError(".", errno));
  return JoinPath(cwd.get(), path);
}

Result<std::string> RealPath(const std::string& path) {
  if (hasNul(path)) return Fail(sysError(path, EINVAL));
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  if (!real) return Fail(sysError(path, errno));
  return std::string(real.get());
}

Status Walk(const std::string& root, const WalkFunc& visit) {
  // The root is what the user named, so a link there is followed.
  struct stat st {};
  Result<FileInfo> info = hasNul(root)                     ? Fail(sysError(root, EINVAL))
                          : ::stat(root.c_str(), &st) == 0 ? Result<FileInfo>(infoOf(st))
                                                           : Fail(sysError(root, errno));
  return walkFrom(root, ".", std::move(info), visit);
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  const std::string dir = TempDir();
  std::string tmpl = JoinPath(dir, std::string(prefix) + "XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(sysError(dir, errno));
  return tmpl;
}

Status MakeDir(const std::string& path) {
  if (hasNul(path)) return Fail(sysError(path, EINVAL));
  if (::mkdir(path.c_str(), 0755) != 0) return Fail(sysError(path, errno));
  return {};
}

Status RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  if (hasNul(path)) return Fail(sysError(path, EINVAL));
  if (::unlinkat(AT_FDCWD, path.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return Fail(sysError(path, errno));
  return removeTree(AT_FDCWD, path, path);
}

Result<std::string> ReadFileUpTo(const std::string& path, size_t limit) {
  if (hasNul(path)) return Fail(sysError(path, EINVAL));
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(sysError(path, errno));
  File file(fd, path);
  auto info = file.Info();
  if (!info) return Fail(info.error());
  if (info->type == FileType::Directory) return Fail(sysError(path, EISDIR));
  if (info->type != FileType::Regular) return Fail(sysError(path, EINVAL));
  if (::fcntl(fd, F_SETFL, 0) != 0) return Fail(sysError(path, errno));
  return fsinternal::ReadUpTo(file, limit);
}

Result<File> File::OpenRead(const std::string& path) {
  if (hasNul(path)) return Fail(sysError(path, EINVAL));
  // O_NONBLOCK keeps a FIFO put in the file's place from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(sysError(path, errno));
  File file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(sysError(path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(sysError(path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(sysError(path, EINVAL));
  if (::fcntl(fd, F_SETFL, 0) != 0) return Fail(sysError(path, errno));
  return file;
}

Result<File> File::OpenAny(const std::string& path) {
  if (hasNul(path)) return Fail(sysError(path, EINVAL));
  // Not blocking: a FIFO opens without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(sysError(path, errno));
  return File(fd, path);
}

Result<File> File::CreateBelow(const std::string& root, std::string_view rel, uint32_t mode) {
  if (hasNul(root) || hasNul(rel)) return Fail(sysError(JoinPath(root, rel), EINVAL));
  int dirfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return Fail(sysError(root, errno));
  Fd dir(dirfd);
  std::string path = root;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const std::string name(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    path += '/';
    path += name;
    if (name.empty() || name == "." || name == "..") return Fail(sysError(path, EINVAL));
    if (slash == std::string_view::npos) {
      const int fd = ::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0) return Fail(sysError(path, errno));
      return File(fd, path);
    }
    if (::mkdirat(dir.fd, name.c_str(), 0755) != 0 && errno != EEXIST) return Fail(sysError(path, errno));
    // O_NOFOLLOW: an existing link in the folder's place must not lead elsewhere.
    const int next = ::openat(dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return Fail(sysError(path, errno));
    ::close(dir.fd);
    dir.fd = next;
    start = slash + 1;
  }
}

File::File(File&& other) noexcept : h_(other.h_), path_(std::move(other.path_)) { other.h_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (h_ >= 0) ::close(static_cast<int>(h_));
    h_ = other.h_;
    path_ = std::move(other.path_);
    other.h_ = -1;
  }
  return *this;
}

File::~File() {
  if (h_ >= 0) ::close(static_cast<int>(h_));
}

Result<size_t> File::Read(std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(h_), buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(sysError(path_, errno));
  }
}

Result<size_t> File::ReadAt(std::span<char> buf, uint64_t offset) const {
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(h_), buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(sysError(path_, errno));
  }
}

Status File::Write(std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(h_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError(path_, errno));
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<FileInfo> File::Info() const {
  struct stat st {};
  if (::fstat(static_cast<int>(h_), &st) != 0) return Fail(sysError(path_, errno));
  return infoOf(st);
}

Status File::Close() {
  if (h_ < 0) return {};
  const int fd = static_cast<int>(h_);
  h_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return Fail(sysError(path_, errno));
  return {};
}

namespace {

using fsinternal::Unfinished;
using fsinternal::UnfinishedMu;

std::string dirPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// `target` with a link in its last component followed, as open() would
// follow it; the result need not exist. Fails on a link loop.
Result<std::string> followLinks(const std::string& target) {
  std::string path = target;
  for (int hops = 0; hops < 40; ++hops) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return path;  // no link: whatever else is wrong, the open reports
    if (static_cast<size_t>(n) == sizeof buf) return Fail(sysError(target, ENAMETOOLONG));
    const std::string link(buf, static_cast<size_t>(n));
    path = link.starts_with('/') ? link : dirPart(path) + link;
  }
  return Fail(sysError(target, ELOOP));
}

}  // namespace

Result<ReplacingFile> ReplacingFile::Create(const std::string& target) {
  if (target.empty()) return Fail(sysError(target, ENOENT));
  if (hasNul(target)) return Fail(sysError(target, EINVAL));
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail(sysError(target, errno));
  if (exists && S_ISDIR(st.st_mode)) return Fail(sysError(target, EISDIR));
  // Opened through the path itself, as /dev/stdout and its kind work only so.
  const auto direct = [&target](const std::string& path, int flags) -> Result<ReplacingFile> {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0) return Fail(sysError(target, errno));
    return ReplacingFile(File(fd, target), "", path);
  };
  if (exists && !S_ISREG(st.st_mode)) return direct(target, 0);
  auto resolved = exists ? RealPath(target) : followLinks(target);
  if (!resolved) return Fail(resolved.error());
  const std::string dest = *resolved;
  if (exists) {
    // Refused exactly where writing it in place would be refused.
    const int fd = ::open(dest.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Fail(sysError(target, errno));
    ::close(fd);
  }

  const std::string dir = dirPart(dest);
  // Short enough that the hidden name stays within NAME_MAX.
  const std::string base = dest.substr(dir.size()).substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = dir + "." + base + "." + randomSuffix(8);
    const std::lock_guard lock(UnfinishedMu());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // A folder that takes no new files: an existing writable file is
      // still written in place, as a plain create would.
      if (exists && (errno == EACCES || errno == EPERM)) return direct(dest, O_NOFOLLOW | O_NONBLOCK);
      return Fail(sysError(target, errno));
    }
    if (exists) {
      // The owner first: a change of owner may clear mode bits.
      struct stat own {};
      if (::fstat(fd, &own) == 0 && (own.st_uid != st.st_uid || own.st_gid != st.st_gid)) {
        (void)::fchown(fd, st.st_uid, st.st_gid);  // only root may give a file away
      }
      (void)::fchmod(fd, st.st_mode & 0777);
    }
    Unfinished().insert(temp);
    return ReplacingFile(File(fd, target), std::move(temp), dest);
  }
  return Fail(sysError(target, EEXIST));
}

namespace fsinternal {

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

Status RenameOver(const std::string& from, const std::string& to, const std::string& name) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(sysError(name, errno));
  return {};
}

Error Closed(const std::string& name) { return sysError(name, EBADF); }

}  // namespace fsinternal

}  // namespace platform
