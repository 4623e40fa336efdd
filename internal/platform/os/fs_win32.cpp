// The Windows side of the file layer. Names are converted between UTF-8 and
// UTF-16 at every call; only the "W" functions are used. Creating and
// removing below a folder goes through handles (NtCreateFile relative to a
// folder handle, which is the openat of this system), so a reparse point put
// in a folder's place is never followed. Texts and mode bits are those Go's
// os package gives on Windows.

#include <windows.h>
#include <winternl.h>
#include <ntsecapi.h>

#include <algorithm>
#include <vector>

#include "internal/platform/os/fs.h"
#include "internal/platform/os/fs_internal.h"
#include "internal/platform/os/path.h"
#include "internal/platform/os/win32/win32_error.h"
#include "internal/platform/os/win32/win32_handle.h"
#include "internal/platform/os/win32/win32_text.h"

namespace platform {

namespace {

// Texts of the conditions that have no system message of their own.
constexpr const char* kInvalid = "invalid argument";
constexpr const char* kIsDir = "is a directory";
constexpr const char* kLoop = "too many levels of symbolic links";

// For failures Windows has no code for: the text is the path, a colon and the reason, as in "a/b:
// invalid argument". Such an error never wraps ErrNotExist.
Error textError(std::string_view path, std::string_view reason) {
  std::string text(path);
  text += ": ";
  text += reason;
  return Error(std::move(text));
}

// The codes this layer treats as "nothing there". ERROR_PATH_NOT_FOUND means a parent folder is
// missing, and ERROR_BAD_NETPATH that the server of a network path was not found.
bool notExist(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

// Wrapping ErrNotExist is what lets callers such as removeOpened and ReplacingFile::Create tell a
// missing entry from a real failure by IsNotExist, without looking at the code or the text.
Error winError(std::string_view path, DWORD code) {
  std::string text(path);
  text += ": ";
  text += WinErrorText(code);
  if (notExist(code)) return Error::Wrapped(std::move(text), ErrNotExist);
  return Error(std::move(text));
}

// Call this straight after the failing call: another system call in between may overwrite the
// thread's last error. Where more work comes first, the callers save GetLastError in a local and
// use winError.
Error lastError(std::string_view path) { return winError(path, ::GetLastError()); }

// An absolute path of MAX_PATH or more in the form "\\?\C:\..." that lifts
// the limit, as Go's os package does it; anything else as it is.
std::wstring sysPath(const std::string& path) {
  // 248 and not 260, because CreateDirectoryW already refuses names that leave no room for an 8.3
  // file name (260 - 12). The size counts UTF-8 bytes, which are never fewer than the UTF-16
  // units, so a non-ASCII path may get the prefix early but not late. Paths that begin with two
  // separators, such as shares or ones already prefixed, stay as they are.
  if (path.size() < 248 || path.starts_with("\\\\") || path.starts_with("//") || !IsAbsPath(path)) return Widen(path);
  // Windows does not normalize a prefixed path, so the loop does it: separators are skipped, "."
  // is dropped, and each remaining component is added behind one backslash. "C:/a/./b//c" becomes
  // "\\?\C:\a\b\c".
  std::string out = "\\\\?";
  const size_t n = path.size();
  size_t r = 0;
  while (r < n) {
    if (IsPathSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsPathSeparator(path[r + 1]))) {
      ++r;
    } else if (r + 1 < n && path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsPathSeparator(path[r + 2]))) {
      return Widen(path);  // ".." would not be resolved in that form
    } else {
      out += '\\';
      for (; r < n && !IsPathSeparator(path[r]); ++r) out += path[r];
    }
  }
  // Three characters of prefix plus "\C:" make six, so this size means that nothing but the drive
  // was left after the cleaning.
  if (out.size() == 6) out += '\\';  // "\\?\C:" needs its root
  return Widen(out);
}

// Sharing everything keeps our open handles from blocking others, and lets an entry be renamed or
// deleted while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Failure shows as an empty handle, with the reason still in GetLastError. To open a folder,
// `flags` must hold FILE_FLAG_BACKUP_SEMANTICS; without FILE_FLAG_OPEN_REPARSE_POINT a link is
// followed to its target.
WinHandle openPath(const std::string& path, DWORD access, DWORD flags, DWORD disposition = OPEN_EXISTING,
                   DWORD share = kShareAll) {
  return WinHandle(::CreateFileW(sysPath(path).c_str(), access, share, nullptr, disposition, flags, nullptr));
}

// ntdll's calls for work relative to a folder handle, looked up once.
struct FILE_DIR_INFO_ {
  // Distance in bytes from this entry to the next one in the buffer; 0 marks the last.
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime, EndOfFile, AllocationSize;
  ULONG FileAttributes;
  // In bytes, not characters, and the name that follows has no terminating NUL.
  ULONG FileNameLength;
  WCHAR FileName[1];
};
using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG,
                                                BOOLEAN, PUNICODE_STRING, BOOLEAN);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);
// A pointer stays null when its function was not found, so each use checks it first.
struct Nt {
  NtCreateFileFn createFile = nullptr;
  NtQueryDirectoryFileFn queryDirectory = nullptr;
  RtlNtStatusToDosErrorFn toDosError = nullptr;
};
const Nt& nt() {
  // The static local is filled once, even when several threads get here first together. ntdll is
  // mapped into every Windows process, so its handle can be asked for without loading it and needs
  // no release.
  static const Nt fns = [] {
    Nt n;
    if (HMODULE m = ::GetModuleHandleW(L"ntdll.dll"); m != nullptr) {
      n.createFile = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(::GetProcAddress(m, "NtCreateFile")));
      n.queryDirectory = reinterpret_cast<NtQueryDirectoryFileFn>(
          reinterpret_cast<void*>(::GetProcAddress(m, "NtQueryDirectoryFile")));
      n.toDosError = reinterpret_cast<RtlNtStatusToDosErrorFn>(
          reinterpret_cast<void*>(::GetProcAddress(m, "RtlNtStatusToDosError")));
    }
    return n;
  }();
  return fns;
}

// The dispositions of NtCreateFile, whose numbers differ from those of CreateFileW: 1 opens an
// existing entry here but is CREATE_NEW there. The two sets must not be mixed.
constexpr ULONG kFileOpen = 1, kFileCreate = 2, kFileOpenIf = 3;
constexpr ULONG kDirectoryFile = 0x1, kSynchronousIo = 0x20, kNonDirectoryFile = 0x40, kBackupIntent = 0x4000,
                kOpenReparsePoint = 0x200000;
constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kFileDirectoryInformation = 1;
// As a signed NTSTATUS this is negative like a real error, so it has to be tested before the
// general `st < 0`.
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);

Error ntError(std::string_view path, NTSTATUS status) {
  const Nt& n = nt();
  // Translating to a Win32 code gives these failures the same texts, and the same ErrNotExist
  // wrapping, as those of the "W" functions.
  return winError(path, n.toDosError != nullptr ? n.toDosError(status) : ERROR_GEN_FAILURE);
}

// Opens or creates `name` (one component) below the folder `dir`, the
// component itself never followed if it is a reparse point.
Result<WinHandle> openBelow(HANDLE dir, const std::wstring& name, const std::string& path, ACCESS_MASK access,
                            ULONG disposition, ULONG options, ULONG attributes = FILE_ATTRIBUTE_NORMAL) {
  const Nt& n = nt();
  if (n.createFile == nullptr) return Fail(winError(path, ERROR_PROC_NOT_FOUND));
  // UNICODE_STRING holds its length in bytes in 16 bits: 32767 characters are 65534 bytes and
  // still fit, while one more would wrap to 0.
  if (name.size() > 32767) return Fail(winError(path, ERROR_FILENAME_EXCED_RANGE));
  UNICODE_STRING us;
  us.Buffer = const_cast<PWSTR>(name.c_str());
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa{};
  oa.Length = sizeof oa;
  // With RootDirectory set, the name is looked up from the open folder itself, so renaming or
  // replacing a parent on the path changes nothing. `path` serves only for error texts.
  oa.RootDirectory = dir;
  oa.ObjectName = &us;
  oa.Attributes = kObjCaseInsensitive;
  IO_STATUS_BLOCK iosb{};
  HANDLE h = nullptr;
  // SYNCHRONIZE and kSynchronousIo belong together: NtCreateFile demands the access right for a
  // synchronous handle, and later reads and writes without an OVERLAPPED need such a handle.
  const NTSTATUS st = n.createFile(&h, access | SYNCHRONIZE, &oa, &iosb, nullptr, attributes, kShareAll, disposition,
                                   options | kSynchronousIo | kOpenReparsePoint, nullptr, 0);
  if (st < 0) return Fail(ntError(path, st));
  return WinHandle(h);
}

// The entry names of an open folder, without "." and "..".
Result<std::vector<std::wstring>> readNames(HANDLE dir, const std::string& path) {
  const Nt& n = nt();
  if (n.queryDirectory == nullptr) return Fail(winError(path, ERROR_PROC_NOT_FOUND));
  std::vector<uint64_t> buf(64 * 1024 / sizeof(uint64_t));  // entries are 8-byte aligned
  std::vector<std::wstring> names;
  // The system keeps the position of the listing in the handle. The first call restarts it, so a
  // handle that was listed before gives all names again, and later calls go on until
  // kStatusNoMoreFiles.
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS st = n.queryDirectory(dir, nullptr, nullptr, nullptr, &iosb, buf.data(),
                                         static_cast<ULONG>(buf.size() * sizeof(uint64_t)), kFileDirectoryInformation,
                                         FALSE, nullptr, first ? TRUE : FALSE);
    if (st == kStatusNoMoreFiles) break;
    if (st < 0) return Fail(ntError(path, st));
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
    for (;;) {
      const auto* e = reinterpret_cast<const FILE_DIR_INFO_*>(p);
      const std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(name);
      if (e->NextEntryOffset == 0) break;
      // Entries vary in length with their names, so the step comes from the entry and not from
      // sizeof.
      p += e->NextEntryOffset;
    }
  }
  return names;
}

int64_t unixSeconds(FILETIME ft) {
  // The constant is the distance from 1601 to 1970 in units of 100 ns, so `ticks` counts from the
  // Unix epoch and is negative for earlier times.
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
                        116444736000000000LL;  // 100 ns since 1601
  // Rounds down on both sides of 1970, where plain division would round towards zero: -1 tick
  // gives -((1 + 9999999) / 10000000) = -1, not 0.
  return ticks >= 0 ? ticks / 10000000 : -((-ticks + 9999999) / 10000000);
}

// The status of an open handle; `link` when it was opened as the reparse
// point itself.
Result<FileInfo> infoOf(HANDLE h, std::string_view path, bool link) {
  FileInfo info;
  // The file information calls below work for disk files only. Here `type` keeps its default, and
  // callers refuse or write directly whatever is not Regular.
  if (::GetFileType(h) != FILE_TYPE_DISK) {  // a console, a pipe, NUL
    info.mode = 0666;
    return info;
  }
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!::GetFileInformationByHandle(h, &bi)) return Fail(lastError(path));
  const DWORD attrs = bi.dwFileAttributes;
  // Windows has one read-only attribute for all users, so the three permission groups are always
  // alike. A folder gets 0111 added below: 0777, or 0555 when read-only.
  info.mode = (attrs & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  bool isLink = false;
  if (link && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
      // Only symbolic links and junctions count as links. Other reparse points, such as those a
      // storage filter puts on ordinary files, are reported as the folder or file they stand for.
      isLink = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
    }
  }
  if (isLink) {
    info.type = FileType::Symlink;
  } else if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.type = FileType::Directory;
    info.mode |= 0111;
  } else {
    info.type = FileType::Regular;
  }
  info.size = (static_cast<uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow;
  info.mtime = unixSeconds(bi.ftLastWriteTime);
  info.dev = bi.dwVolumeSerialNumber;
  info.ino = (static_cast<uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
  return info;
}

Result<FileInfo> statPath(const std::string& path, bool follow) {
  if (HasNul(path)) return Fail(textError(path, kInvalid));
  // FILE_READ_ATTRIBUTES is enough for the status and works even where the content may not be
  // read. Backup semantics are needed for CreateFileW to open a folder at all.
  WinHandle h =
      openPath(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
  if (!h) return Fail(lastError(path));
  return infoOf(h.h, path, !follow);
}

// Sorts after the conversion, since UTF-16 order differs: U+1F600 starts with the unit D83D and
// would come before U+FF01, while in UTF-8 its F0 comes after EF.
std::vector<std::string> sortedNames(const std::vector<std::wstring>& wide) {
  std::vector<std::string> names;
  names.reserve(wide.size());
  for (const auto& w : wide) names.push_back(Narrow(w));
  // std::string compares like memcmp: the byte-wise order of the UTF-8 names.
  std::sort(names.begin(), names.end());
  return names;
}

// Visits an entry before its children. A failed status is passed to `visit` like any other entry,
// and only an error returned by `visit` ends the whole walk.
Status walkFrom(const std::string& path, const std::string& rel, Result<FileInfo> info, const WalkFunc& visit) {
  const bool isDir = info && info->type == FileType::Directory;
  auto step = visit(WalkEntry{path, rel, std::move(info)});
  if (!step) return Fail(step.error());
  if (!isDir || *step == WalkStep::SkipDir) return {};

  WinHandle dir = openPath(path, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_FLAG_BACKUP_SEMANTICS);
  auto names = dir ? readNames(dir.h, path) : Result<std::vector<std::wstring>>(Fail(lastError(path)));
  // Closed before going down, so a deep tree does not hold one open handle per level. The names
  // are a snapshot by then; a child that vanished since reaches `visit` with its status error.
  dir.reset();
  if (!names) {
    // An unreadable folder is visited a second time, now with the error. What step the visitor
    // returns no longer matters, as there is nothing to skip.
    auto again = visit(WalkEntry{path, rel, Fail(names.error())});
    if (!again) return Fail(again.error());
    return {};
  }
  for (const auto& name : sortedNames(*names)) {
    std::string childPath = JoinPath(path, name);
    std::string childRel = rel == "." ? name : rel + "/" + name;
    // Children are looked at without following links, so a link below the root has type Symlink
    // and is not descended into. That also keeps a link to a parent from making the walk endless.
    auto childInfo = statPath(childPath, false);
    if (auto st = walkFrom(childPath, childRel, std::move(childInfo), visit); !st) return st;
  }
  return {};
}

// Whether the open entry is a folder to descend into (not a reparse point).
Result<bool> isPlainDir(HANDLE h, const std::string& path) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    // Some file systems do not answer the tag query. The basic information carries the same
    // attribute bits, which are all this check needs.
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return Fail(lastError(path));
    tag.FileAttributes = basic.FileAttributes;
  }
  return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Marks the open entry for deletion and closes it. Where the system knows
// POSIX semantics (Windows 10 1607 on) the name goes at once, even while
// someone else holds the file open, so its folder can go right after;
// otherwise the entry goes when the last handle closes, and a read-only file
// loses that attribute first, as Go's os.Remove does it.
Status deleteOpened(WinHandle& h, const std::string& path) {
  // FILE_DISPOSITION_INFO_EX with DELETE | POSIX_SEMANTICS | IGNORE_READONLY_ATTRIBUTE,
  // spelled out as the headers declare them only for newer targets.
  struct {
    DWORD flags = 0x1 | 0x2 | 0x10;
  } ex;
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  if (::SetFileInformationByHandle(h.h, kDispositionInfoEx, &ex, sizeof ex)) {
    h.reset();
    return {};
  }
  // These three codes mean that the system or the file system does not know the newer request, so
  // the older one below is tried. Other codes, such as a folder that is not empty, are real
  // refusals and are returned.
  if (const DWORD err = ::GetLastError();
      err != ERROR_INVALID_PARAMETER && err != ERROR_NOT_SUPPORTED && err != ERROR_INVALID_FUNCTION) {
    return Fail(winError(path, err));
  }
  FILE_DISPOSITION_INFO d{};
  d.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(h.h, FileDispositionInfo, &d, sizeof d)) {
    const DWORD err = ::GetLastError();
    FILE_BASIC_INFO basic{};
    if (err != ERROR_ACCESS_DENIED || !::GetFileInformationByHandleEx(h.h, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
      // Only a denied deletion of a read-only entry is worth a second try. The error reported is
      // that of the deletion, not of the attribute query made after it.
      return Fail(winError(path, err));
    }
    FILE_BASIC_INFO cleared{};  // zero times: left as they are
    // An attribute value of 0 means "leave unchanged", so a file that was only read-only needs
    // FILE_ATTRIBUTE_NORMAL here or it would stay read-only.
    cleared.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(h.h, FileBasicInfo, &cleared, sizeof cleared) ||
        !::SetFileInformationByHandle(h.h, FileDispositionInfo, &d, sizeof d)) {
      return Fail(winError(path, err));
    }
  }
  h.reset();
  return {};
}

// What removal needs from one handle: DELETE to mark the entry, listing for readNames, reading
// attributes for isPlainDir, and writing them to clear the read-only attribute.
constexpr ACCESS_MASK kRemoveAccess = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// Removes the open entry with everything below it, without recursion: an
// unpacked package may nest folders some 30,000 deep. Each level keeps its
// folder's handle, so nothing is reached through a path again.
Status removeOpened(WinHandle top, const std::string& path) {
  auto dir = isPlainDir(top.h, path);
  if (!dir) return Fail(dir.error());
  // A file, or a link of any kind, is deleted as the entry it is; the target of a link is left
  // alone.
  if (!*dir) return deleteOpened(top, path);
  // One folder on the way down: its open handle, its path for error texts, and the names still to
  // be removed.
  struct Level {
    WinHandle h;
    std::string path;
    std::vector<std::wstring> left;
  };
  auto names = readNames(top.h, path);
  if (!names) return Fail(names.error());
  std::vector<Level> stack;
  stack.push_back(Level{std::move(top), path, std::move(*names)});
  while (!stack.empty()) {
    Level& cur = stack.back();
    if (cur.left.empty()) {
      // A folder is deleted only when its names are used up, so children go before parents. With
      // "a" (holding "x") and "b" listed in the top, the order is b, a\x, a, top. An entry added
      // after the listing makes this deletion fail.
      if (auto st = deleteOpened(cur.h, cur.path); !st) return st;
      stack.pop_back();
      continue;
    }
    const std::wstring name = std::move(cur.left.back());
    cur.left.pop_back();
    std::string childPath = cur.path + "\\" + Narrow(name);
    auto child = openBelow(cur.h.h, name, childPath, kRemoveAccess, kFileOpen, kBackupIntent);
    if (!child) {
      // Someone else removed the entry since the listing, which is the wanted result anyway.
      if (IsNotExist(child.error())) continue;
      return Fail(child.error());
    }
    auto childDir = isPlainDir(child->h, childPath);
    if (!childDir) return Fail(childDir.error());
    if (!*childDir) {
      if (auto st = deleteOpened(*child, childPath); !st) return st;
      continue;
    }
    auto childNames = readNames(child->h, childPath);
    if (!childNames) return Fail(childNames.error());
    // May move the stack's storage and so invalidates `cur`; nothing may use it after this line.
    // The next round takes the new top.
    stack.push_back(Level{std::move(*child), std::move(childPath), std::move(*childNames)});
  }
  return {};
}

uint32_t randomNumber() {
  uint32_t v = 0;
  if (!RtlGenRandom(&v, sizeof v)) {
    // No system randomness: names still differ through the process, the
    // clock and the retry on an existing name.
    v = ::GetCurrentProcessId() * 2654435761u ^ static_cast<uint32_t>(::GetTickCount64());
  }
  return v;
}

std::string randomSuffix(size_t n) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[32];
  // At most 32 characters come back, whatever was asked for.
  n = std::min(n, sizeof bytes);
  if (!RtlGenRandom(bytes, static_cast<ULONG>(n))) {
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(randomNumber());
  }
  std::string out;
  // The array size includes the terminating NUL, so 1 is taken off to leave 62 characters. A byte
  // of 64 gives index 2, the "c".
  for (size_t i = 0; i < n; ++i) out += kChars[bytes[i] % (sizeof kChars - 1)];
  return out;
}

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
// Gives up ownership: from here the File built from the number closes the handle.
// INVALID_HANDLE_VALUE is -1 as a number, which is also File's mark for "no handle".
intptr_t nativeOf(WinHandle& h) { return reinterpret_cast<intptr_t>(h.release()); }

}  // namespace

Result<FileInfo> Stat(const std::string& path) { return statPath(path, true); }

Result<FileInfo> Lstat(const std::string& path) { return statPath(path, false); }

Result<std::string> AbsPath(const std::string& path) {
  if (HasNul(path)) return Fail(textError(path, kInvalid));
  const std::wstring w = Widen(path.empty() ? "." : path);
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFullPathNameW(w.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return Fail(lastError(path));
    // On success the length comes without the NUL and is below the buffer size; otherwise it is
    // the size needed, NUL included. The loop asks again, as the working folder may have changed
    // in between.
    if (n < buf.size()) return CleanPath(Narrow(buf.data(), n));
    buf.resize(n);
  }
}

Result<std::string> RealPath(const std::string& path) {
  if (HasNul(path)) return Fail(textError(path, kInvalid));
  WinHandle h = openPath(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return Fail(lastError(path));
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h.h, buf.data(), static_cast<DWORD>(buf.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return Fail(lastError(path));
    if (n >= buf.size()) {
      // One more than reported, so there is room for the NUL whether or not the reported length
      // counts it.
      buf.resize(n + 1);
      continue;
    }
    std::string real = Narrow(buf.data(), n);
    // "\\?\C:\x" is "C:\x", "\\?\UNC\host\share" is "\\host\share".
    if (real.starts_with("\\\\?\\UNC\\")) return "\\\\" + real.substr(8);
    // Index 4 is the drive letter and 5 its colon. A name without a drive keeps its prefix, since
    // it would mean something else without it.
    if (real.starts_with("\\\\?\\") && real.size() >= 6 && real[5] == ':') return real.substr(4);
    return real;
  }
}

Status Walk(const std::string& root, const WalkFunc& visit) {
  // The root is what the user named, so a link there is followed.
  return walkFrom(root, ".", statPath(root, true), visit);
}

std::string TempDir() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n > buf.size()) {
      buf.resize(n);
      continue;
    }
    DWORD len = n;
    // "C:\" keeps its backslash because "C:" alone means the current folder of that drive. A
    // failed call gives length 0 and so an empty string.
    if (!(len == 3 && buf[1] == L':' && buf[2] == L'\\') && len > 0 && buf[len - 1] == L'\\') --len;
    return Narrow(buf.data(), len);
  }
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  const std::string dir = TempDir();
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = JoinPath(dir, std::string(prefix) + std::to_string(randomNumber()));
    // CreateDirectoryW fails on an existing name, so the call both tests and claims it; a separate
    // check before it would leave a gap. Only a taken name leads to another try.
    if (::CreateDirectoryW(sysPath(path).c_str(), nullptr)) return path;
    const DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return Fail(winError(dir, err));
  }
  return Fail(winError(dir, ERROR_ALREADY_EXISTS));
}

Status MakeDir(const std::string& path) {
  if (HasNul(path)) return Fail(textError(path, kInvalid));
  if (!::CreateDirectoryW(sysPath(path).c_str(), nullptr)) return Fail(lastError(path));
  return {};
}

Status RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  if (HasNul(path)) return Fail(textError(path, kInvalid));
  // Opened as the reparse point itself, so a link given as `path` is removed and its target stays.
  // A missing path counts as success, as does an empty one.
  WinHandle h = openPath(path, kRemoveAccess, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!h) {
    const DWORD err = ::GetLastError();
    if (notExist(err)) return {};
    return Fail(winError(path, err));
  }
  return removeOpened(std::move(h), path);
}

Result<std::string> ReadFileUpTo(const std::string& path, size_t limit) {
  if (HasNul(path)) return Fail(textError(path, kInvalid));
  // Links are followed here, unlike in OpenRead. Backup semantics let a folder open too, so the
  // check below can answer "is a directory" instead of the system's "access denied".
  WinHandle h = openPath(path, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return Fail(lastError(path));
  File file(nativeOf(h), path);
  auto info = file.Info();
  if (!info) return Fail(info.error());
  if (info->type == FileType::Directory) return Fail(textError(path, kIsDir));
  if (info->type != FileType::Regular) return Fail(textError(path, kInvalid));
  return fsinternal::ReadUpTo(file, limit);
}

Result<File> File::OpenRead(const std::string& path) {
  if (HasNul(path)) return Fail(textError(path, kInvalid));
  WinHandle h = openPath(path, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!h) return Fail(lastError(path));
  // The checks use the handle that is later read from, so the entry cannot be exchanged between
  // check and use. A link is refused, even one to a regular file.
  auto info = infoOf(h.h, path, true);
  if (!info) return Fail(info.error());
  if (info->type == FileType::Symlink) return Fail(textError(path, kLoop));
  if (info->type == FileType::Directory) return Fail(textError(path, kIsDir));
  if (info->type != FileType::Regular) return Fail(textError(path, kInvalid));
  return File(nativeOf(h), path);
}

Result<File> File::OpenAny(const std::string& path) {
  if (HasNul(path)) return Fail(textError(path, kInvalid));
  WinHandle h = openPath(path, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return Fail(lastError(path));
  return File(nativeOf(h), path);
}

Result<File> File::CreateBelow(const std::string& root, std::string_view rel, uint32_t mode) {
  if (HasNul(root) || HasNul(rel)) return Fail(textError(JoinPath(root, rel), kInvalid));
  // The root itself may be a link and is followed; only the components of `rel` are held to the
  // stricter rule.
  WinHandle dir = openPath(root, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, FILE_FLAG_BACKUP_SEMANTICS);
  if (!dir) return Fail(lastError(root));
  std::string path = root;
  size_t start = 0;
  for (;;) {
    size_t sep = start;
    while (sep < rel.size() && !IsPathSeparator(rel[sep])) ++sep;
    // For "a\b/c" the rounds give "a", "b" and then "c" as the last. An empty `rel`, a doubled
    // separator or a final one gives an empty name and is refused below. Folders made in earlier
    // rounds stay.
    const std::string name(rel.substr(start, sep - start));
    const bool last = sep >= rel.size();
    path += '\\';
    path += name;
    // A colon would name a stream of another file, not a file of its own.
    if (name.empty() || name == "." || name == ".." || name.find(':') != std::string::npos) {
      return Fail(textError(path, kInvalid));
    }
    const std::wstring wname = Widen(name);
    if (last) {
      // Of `mode` only the owner's write bit counts: 0644 gives a normal file, 0555 a read-only
      // one. The attribute applies to later opens, so this handle can still write.
      const ULONG attrs = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
      // kFileCreate fails if the name exists, so no file is ever overwritten through here.
      auto f =
          openBelow(dir.h, wname, path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, kFileCreate, kNonDirectoryFile, attrs);
      if (!f) return Fail(f.error());
      return File(nativeOf(*f), path);
    }
    auto next = openBelow(dir.h, wname, path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kFileOpenIf,
                          kDirectoryFile | kBackupIntent);
    if (!next) return Fail(next.error());
    // A reparse point in the folder's place must not lead elsewhere.
    auto plain = isPlainDir(next->h, path);
    if (!plain) return Fail(plain.error());
    // An ordinary file in this place already fails in openBelow through kDirectoryFile; what gets
    // this far is a reparse point that is a folder.
    if (!*plain) return Fail(winError(path, ERROR_DIRECTORY));
    // The next component is looked up from the folder just checked, not through `path`.
    dir = std::move(*next);
    start = sep + 1;
  }
}

// The source is set to -1 so that only one of the two objects closes the handle.
File::File(File&& other) noexcept : h_(other.h_), path_(std::move(other.path_)) { other.h_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (h_ != -1) ::CloseHandle(handleOf(h_));
    h_ = other.h_;
    path_ = std::move(other.path_);
    other.h_ = -1;
  }
  return *this;
}

File::~File() {
  if (h_ != -1) ::CloseHandle(handleOf(h_));
}

Result<size_t> File::Read(std::span<char> buf) {
  DWORD n = 0;
  // ReadFile takes a 32-bit count, so one call reads at most 1 GiB. Callers must expect fewer
  // bytes than asked for, and go on until 0.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(handleOf(h_), buf.data(), want, &n, nullptr)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};  // the writer is gone: the end
    return Fail(winError(path_, err));
  }
  return static_cast<size_t>(n);
}

Result<size_t> File::ReadAt(std::span<char> buf, uint64_t offset) const {
  OVERLAPPED ov{};
  // The offset is split into two 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(handleOf(h_), buf.data(), want, &n, &ov)) {
    const DWORD err = ::GetLastError();
    // With an explicit offset, reading at or past the end is reported as an error code, not as a
    // success with 0 bytes. Both mean the end to the caller.
    if (err == ERROR_HANDLE_EOF) return size_t{0};
    return Fail(winError(path_, err));
  }
  return static_cast<size_t>(n);
}

Status File::Write(std::span<const char> data) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!::WriteFile(handleOf(h_), data.data(), chunk, &n, nullptr)) return Fail(lastError(path_));
    // Moves on by what was really written, so short writes and data above 1 GiB take further
    // rounds. Empty data makes no system call.
    data = data.subspan(n);
  }
  return {};
}

Result<FileInfo> File::Info() const { return infoOf(handleOf(h_), path_, false); }

Status File::Close() {
  if (h_ == -1) return {};
  HANDLE h = handleOf(h_);
  // Cleared before the call, so neither a second Close nor the destructor closes the handle again,
  // even if CloseHandle fails.
  h_ = -1;
  if (!::CloseHandle(h)) return Fail(lastError(path_));
  return {};
}

namespace {

using fsinternal::Unfinished;
using fsinternal::UnfinishedMu;

// The folder part of `path` with its final separator; "" for a bare name.
std::string dirPart(const std::string& path) {
  size_t i = path.size();
  while (i > VolumeNameLen(path) && !IsPathSeparator(path[i - 1])) --i;
  return path.substr(0, i);
}

}  // namespace

Result<ReplacingFile> ReplacingFile::Create(const std::string& target) {
  if (target.empty()) return Fail(winError(target, ERROR_FILE_NOT_FOUND));
  if (HasNul(target)) return Fail(textError(target, kInvalid));
  // Follows links, so a link to a file counts as that file. A missing target is fine and means a
  // new file; other failures end here.
  auto st = Stat(target);
  if (!st && !IsNotExist(st.error())) return Fail(st.error());
  const bool exists = st.has_value();
  if (exists && st->type == FileType::Directory) return Fail(textError(target, kIsDir));
  const auto direct = [&target](const std::string& path) -> Result<ReplacingFile> {
    const auto info = Stat(path);
    const bool disk = info && info->type == FileType::Regular;
    // Only a file on disk can be cut to length 0; a device or pipe is just opened. The empty temp
    // path in the result marks a target written in place. Errors name `target` as the caller gave
    // it, even if `path` is the resolved one.
    WinHandle h = openPath(path, GENERIC_WRITE, 0, disk ? TRUNCATE_EXISTING : OPEN_EXISTING);
    if (!h) return Fail(lastError(target));
    return ReplacingFile(File(nativeOf(h), target), "", path);
  };
  // A console, a pipe, NUL: written as they are.
  if (exists && st->type != FileType::Regular) return direct(target);
  std::string dest = target;
  DWORD keep = 0;  // attributes the new file takes over
  if (exists) {
    auto real = RealPath(target);
    if (!real) return Fail(real.error());
    // Going on with the resolved path means that the file behind a link is replaced and the link
    // itself survives.
    dest = *real;
    // Refused exactly where writing it in place would be refused (read-only included).
    WinHandle probe = openPath(dest, GENERIC_WRITE, 0);
    if (!probe) return Fail(lastError(target));
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(probe.h, FileBasicInfo, &basic, sizeof basic)) {
      // Wine lets an administrator open a read-only file for writing; Windows does not.
      if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return Fail(winError(target, ERROR_ACCESS_DENIED));
      keep = basic.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    }
  }

  // The temporary file goes into the target's own folder, so the final rename stays on one volume;
  // RenameOver does not allow a copy to another.
  const std::string dir = dirPart(dest);
  // Cut to 200 bytes, so that with two dots and 8 random characters the temporary name has at most
  // 210 and stays under the usual limit of 255 for one component.
  const std::string base = dest.substr(dir.size()).substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = dir + "." + base + "." + randomSuffix(8);
    // Held from the creation until the name is in Unfinished(), so no other holder of the lock
    // finds the file without its entry. Each try takes it anew.
    const std::lock_guard lock(UnfinishedMu());
    // Removable while open, so that RemoveUnfinishedReplacements works under a writer.
    WinHandle h(::CreateFileW(sysPath(temp).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | keep, nullptr));
    if (!h) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
      // A folder that takes no new files: an existing writable file is
      // still written in place, as a plain create would.
      if (exists && err == ERROR_ACCESS_DENIED) return direct(dest);
      return Fail(winError(target, err));
    }
    // Must come before the return, which moves `temp` away.
    Unfinished().insert(temp);
    return ReplacingFile(File(nativeOf(h), target), std::move(temp), dest);
  }
  return Fail(winError(target, ERROR_FILE_EXISTS));
}

namespace fsinternal {

// The result is dropped on purpose of the signature: a caller learns nothing of a failure here.
void RemoveFile(const std::string& path) { ::DeleteFileW(sysPath(path).c_str()); }

// `name` is used for the error text only, so a message need not show the temporary path.
Status RenameOver(const std::string& from, const std::string& to, const std::string& name) {
  if (!::MoveFileExW(sysPath(from).c_str(), sysPath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return Fail(lastError(name));
  return {};
}

Error Closed(const std::string& name) { return winError(name, ERROR_INVALID_HANDLE); }

}  // namespace fsinternal

}  // namespace platform
