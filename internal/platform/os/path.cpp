/*
 * Rewrites paths purely as text, without asking the file system, by two rule sets that are
 * compiled on every system; the functions at the end pick one by _WIN32. Join puts two elements
 * together and passes the result to Clean, so a ".." in the second can climb out of the first. On
 * the Windows side the volume is measured first: Clean keeps it out of the element handling, and
 * IsAbs looks at what follows it.
 */
#include "internal/platform/os/path.h"

#include <vector>

namespace platform {

namespace unixpath {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A kept ".." cannot be cancelled by the next one: "a/../.." removes "a" and keeps one "..",
      // while "../../x" keeps both.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? std::string(1, '/') : std::string();
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string Join(std::string_view a, std::string_view b) {
  // Clean would turn this into ".", but joining nothing must give nothing.
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

}  // namespace unixpath

namespace winpath {

namespace {

bool isSlash(char c) { return c == '/' || c == '\\'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `s` begins with `prefix` (letters in any case, either slash for a
// slash) followed by its end or a slash.
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (isSlash(prefix[i])) {
      if (!isSlash(s[i])) return false;
    } else if (upper(prefix[i]) != upper(s[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || isSlash(s[prefix.size()]);
}

// The end of "host\share" that starts at `from`.
size_t uncLen(std::string_view p, size_t from) {
  // The second slash ends the share: for "\\host\share\x" from 2, the slashes at 6 and 12 give 12.
  // With fewer slashes the whole path is the volume.
  int count = 0;
  for (size_t i = from; i < p.size(); ++i) {
    if (isSlash(p[i]) && ++count == 2) return i;
  }
  return p.size();
}

}  // namespace

size_t VolumeNameLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':') return 2;
  if (p.empty() || !isSlash(p[0])) return 0;
  // Must come before the "\\." test, which matches too and would end the volume after "UNC",
  // leaving host and share open to removal by "..".
  if (hasPrefixFold(p, "\\\\.\\UNC")) return uncLen(p, 8);
  if (hasPrefixFold(p, "\\\\.") || hasPrefixFold(p, "\\\\?") || hasPrefixFold(p, "\\??")) {
    // A device path: the element after the prefix belongs to the volume.
    if (p.size() == 3) return 3;
    // The prefix is followed by a slash here, so there are at least 4 characters and the rest may
    // be empty. "\\?\C:\x" gives 4 + 2 = 6.
    const std::string_view rest = p.substr(4);
    for (size_t i = 0; i < rest.size(); ++i) {
      if (isSlash(rest[i])) return 4 + i;
    }
    return p.size();
  }
  if (p.size() >= 2 && isSlash(p[1])) return uncLen(p, 2);
  return 0;
}

bool IsAbs(std::string_view p) {
  const size_t vol = VolumeNameLen(p);
  if (vol == 0) return false;
  // A volume longer than 0 implies at least two characters, so p[1] exists. "C:x" fails both
  // tests, as it depends on the drive's current folder.
  if (isSlash(p[0]) && isSlash(p[1])) return true;
  return p.size() > vol && isSlash(p[vol]);
}

std::string Clean(std::string_view original) {
  const size_t volLen = VolumeNameLen(original);
  const std::string_view path = original.substr(volLen);
  const auto fromSlash = [](std::string s) {
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
    return s;
  };
  if (path.empty()) {
    // A UNC share alone stays as it is; "C:" means its drive's current folder.
    if (volLen > 1 && isSlash(original[0]) && isSlash(original[1])) return fromSlash(std::string(original));
    return std::string(original) + ".";
  }
  const bool rooted = isSlash(path[0]);
  const size_t n = path.size();
  std::string out;
  // r is the next character to read; dotdot is the length of out that a ".." may not cut into: the
  // root, or the leading ".." elements already kept.
  size_t r = 0, dotdot = 0;
  bool changed = false;  // whether out differs from the start of path
  const auto append = [&](char c) {
    // Compares with path at the same position, so an untouched "foo:bar" stays unchanged and gets
    // no prefix below, while "a/../c:" differs at its first character.
    if (!changed && (out.size() >= n || path[out.size()] != c)) changed = true;
    out.push_back(c);
  };
  const auto truncate = [&](size_t w) { out.resize(w); };
  if (rooted) {
    append('\\');
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSlash(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSlash(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSlash(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        // Drops the last element with its separator: "a\b" is cut to "a", "..\x" to "..", and "\a"
        // to "\" because dotdot is 1 there.
        size_t w = out.size() - 1;
        while (w > dotdot && !isSlash(out[w])) --w;
        truncate(w);
      } else if (!rooted) {
        if (!out.empty()) append('\\');
        append('.');
        append('.');
        // Protects this ".." from the next one, so that two in a row both stay.
        dotdot = out.size();
      }
    } else {
      // A separator goes before each element except the first; after a root the one already
      // written serves.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) append('\\');
      for (; r < n && !isSlash(path[r]); ++r) append(path[r]);
    }
  }
  if (out.empty()) append('.');
  // Cleaning must not turn a relative path into one on a volume: "a/../c:"
  // becomes ".\c:", and "\a\..\??\c:\x" (the device path \??\c:\x) "\.\??\c:\x".
  if (volLen == 0 && changed) {
    // Only the first element could be read as a drive, so the search stops at the first slash.
    for (char c : out) {
      if (isSlash(c)) break;
      if (c == ':') {
        out.insert(0, ".\\");
        break;
      }
    }
    if (out.size() >= 3 && isSlash(out[0]) && out[1] == '?' && out[2] == '?') out.insert(0, "\\.");
  }
  return fromSlash(std::string(original.substr(0, volLen)) + out);
}

std::string Join(std::string_view a, std::string_view b) {
  std::string joined;
  char last = 0;
  for (std::string_view e : {a, b}) {
    if (joined.empty()) {
      // The first non-empty element as it is.
    } else if (isSlash(last)) {
      // No UNC path ("\\x") from elements that are none.
      while (!e.empty() && isSlash(e.front())) e.remove_prefix(1);
      if (joined.size() == 1 && e.starts_with("??") && (e.size() == 2 || isSlash(e[2]))) joined += ".\\";
    } else if (last == ':') {
      // "C:" + "f" is "C:f", relative to the drive's current folder.
    } else {
      // Slashes at the start of e may stay, since Clean collapses them. "D:\x" after "C:\t"
      // becomes plain elements, because a volume is read only at the start of the joined text.
      joined += '\\';
      last = '\\';
    }
    if (!e.empty()) {
      joined += e;
      last = e.back();
    }
  }
  if (joined.empty()) return "";
  return Clean(joined);
}

}  // namespace winpath

#ifdef _WIN32
std::string CleanPath(std::string_view p) { return winpath::Clean(p); }
std::string JoinPath(std::string_view a, std::string_view b) { return winpath::Join(a, b); }
bool IsAbsPath(std::string_view p) { return winpath::IsAbs(p); }
bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
size_t VolumeNameLen(std::string_view p) { return winpath::VolumeNameLen(p); }
#else
std::string CleanPath(std::string_view p) { return unixpath::Clean(p); }
std::string JoinPath(std::string_view a, std::string_view b) { return unixpath::Join(a, b); }
bool IsAbsPath(std::string_view p) { return !p.empty() && p.front() == '/'; }
bool IsPathSeparator(char c) { return c == '/'; }
size_t VolumeNameLen(std::string_view) { return 0; }
#endif

}  // namespace platform
