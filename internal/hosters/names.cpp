#include "internal/hosters/names.h"

#include "internal/platform/text/text.h"
#include "internal/platform/net/url.h"

namespace hosters {
namespace {

constexpr size_t kMaxNameBytes = 200;

// The last slash-separated element: trailing slashes ignored, "." for an
// empty path, "/" for a path of slashes only.
std::string_view baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (const size_t slash = p.rfind('/'); slash != std::string_view::npos) p = p.substr(slash + 1);
  if (p.empty()) return "/";
  return p;
}

}  // namespace

std::string NameFromURL(std::string_view link) {
  const auto url = platform::ParseURL(link);
  if (!url) return "download";
  // The parsed path is decoded already; links that were escaped twice
  // ("a%2520b") still carry escapes in their names.
  auto elem = platform::PathUnescape(baseName(url->path));
  if (!elem || elem->empty() || *elem == "/" || *elem == ".") return SafeName(url->host);
  return SafeName(*elem);
}

std::string SafeName(std::string_view s) {
  std::string mapped;
  mapped.reserve(s.size());
  while (!s.empty()) {
    const platform::Rune r = platform::DecodeRune(s);
    switch (r.cp) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '/':
      case '\\':
      case '|':
      case '?':
      case '*': mapped += '_'; break;
      default:
        if (r.cp < 0x20) {
          mapped += '_';
        } else {
          platform::AppendUTF8(mapped, r.cp);
        }
    }
    s.remove_prefix(r.len);
  }

  std::string_view name = mapped;
  const size_t first = name.find_first_not_of(". ");
  name = first == std::string_view::npos ? std::string_view()
                                         : name.substr(first, name.find_last_not_of(". ") - first + 1);
  name = platform::TrimSpace(name);
  if (name.empty()) return "download";
  return std::string(name.substr(0, kMaxNameBytes));
}

}  // namespace hosters
