#pragma once
// Lexical path handling with the running system's rules: "/" on POSIX
// systems; on Windows "\" and "/" both separate, a path may start with a
// volume name (a drive letter "C:", a UNC share "\\host\share", a device
// path "\\.\X" or "\\?\X"), and results use "\".

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The shortest lexically equivalent path: repeated separators collapse, "."
// elements go, ".." elements remove the element before them (and are dropped
// at the root). An empty path becomes "."; a volume name stays as written,
// apart from its slashes.
[[nodiscard]] std::string CleanPath(std::string_view p);

// Joins the non-empty elements with the separator and cleans the result;
// all elements empty gives "".
[[nodiscard]] std::string JoinPath(std::string_view a, std::string_view b);

// Whether the path is absolute: it begins with the root ("/"; on Windows a
// volume and "\", or a UNC share).
[[nodiscard]] bool IsAbsPath(std::string_view p);

// Whether `c` separates path elements ("/"; on Windows also "\").
[[nodiscard]] bool IsPathSeparator(char c);

// The length of the leading volume name ("C:", "\\host\share"); always 0 on
// POSIX systems.
[[nodiscard]] size_t VolumeNameLen(std::string_view p);

// The rules of each system, whichever runs, so that both are tested
// everywhere. The functions above are those of the running system.
namespace unixpath {
[[nodiscard]] std::string Clean(std::string_view p);
[[nodiscard]] std::string Join(std::string_view a, std::string_view b);
}  // namespace unixpath
namespace winpath {
[[nodiscard]] std::string Clean(std::string_view p);
[[nodiscard]] std::string Join(std::string_view a, std::string_view b);
[[nodiscard]] bool IsAbs(std::string_view p);
[[nodiscard]] size_t VolumeNameLen(std::string_view p);
}  // namespace winpath

}  // namespace platform
