/*
 * Cleans paths as text, without asking the file system: elements go onto a stack that ".." pops,
 * and what is left is joined again.
 */
#include "internal/platform/path.h"

#include <vector>

namespace platform {

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == kPathSeparator;
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find(kPathSeparator, i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." with nothing to cancel stays in a relative path: a/../.. pops a, then keeps the
      // second "..". At the root it is dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? std::string(1, kPathSeparator) : std::string();
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += kPathSeparator;
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Tested first, because CleanPath would turn the empty path into ".".
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += kPathSeparator;
  joined += b;
  return CleanPath(joined);
}

}  // namespace platform
