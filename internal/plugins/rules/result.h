#pragma once
// Sizes as hoster pages write them.

#include <cstdint>
#include <string_view>

namespace plugins::rules {

// Bytes in a text such as "1.5 GB", "1,5 gb", "700 KB" or "1,234,567": a
// number with dots and commas and an optional unit up to "tib", every unit
// a power of 1,024. 0 for a text that is no size and for a size beyond the
// signed 64-bit range. Never fails.
[[nodiscard]] int64_t parseSize(std::string_view text);

}  // namespace plugins::rules
