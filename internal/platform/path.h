#pragma once
// Lexical path handling with the running system's separator.

#include <string>
#include <string_view>

namespace platform {

inline constexpr char kPathSeparator = '/';

// The shortest lexically equivalent path: repeated separators collapse, "."
// elements go, ".." elements remove the element before them (and are dropped
// at the root). An empty path becomes ".".
[[nodiscard]] std::string CleanPath(std::string_view p);

// Joins the non-empty elements with the separator and cleans the result;
// all elements empty gives "".
[[nodiscard]] std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace platform
