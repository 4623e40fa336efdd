#pragma once
// HTML character references.

#include <string>
#include <string_view>

namespace platform {

// Decodes character references as an HTML5 tokenizer does in text content:
// named references by longest match (legacy names such as "&amp" and "&not"
// also without ";"), "&#ddd" and "&#xhhh" with or without ";", NUL, surrogates
// and values beyond U+10FFFF as U+FFFD, 0x80-0x9F through the Windows-1252
// table. Anything that is no reference, invalid UTF-8 included, is copied as
// it stands. One level per call: "&amp;lt;" gives "&lt;". Never fails.
[[nodiscard]] std::string UnescapeHTML(std::string_view s);

}  // namespace platform
