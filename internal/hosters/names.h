#pragma once
// File names from links and arbitrary texts that are safe on Windows.

#include <string>
#include <string_view>

namespace hosters {

// The link's last path element, decoded once more, through SafeName; the
// host (with port) when the element is empty, "/" or "."; "download" when
// the link does not parse. Never fails.
[[nodiscard]] std::string NameFromURL(std::string_view link);

// `s` with <>:"/\|?* and control characters as "_", invalid UTF-8 bytes as
// U+FFFD, dots and blanks and then Unicode white space trimmed at both ends,
// cut to at most 200 bytes (even inside a character); "download" when
// nothing is left. Never fails.
[[nodiscard]] std::string SafeName(std::string_view s);

}  // namespace hosters
