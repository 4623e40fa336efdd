#pragma once
// The message catalogue behind Tr: German phrases and their English texts.

#include <cstdint>
#include <span>
#include <string_view>

namespace i18n::catalogue {

// Two parallel lists: row i of German() pairs with row i of English().
// No English text contains any German key, so a replacement is never
// matched again by a later key.
[[nodiscard]] std::span<const std::string_view> German();
[[nodiscard]] std::span<const std::string_view> English();

// Row indices ordered by the byte length of the German key, longest first, so
// that a key is replaced before any shorter key it contains. Equal lengths
// keep row order.
[[nodiscard]] std::span<const std::uint8_t> LongestFirst();

}  // namespace i18n::catalogue
