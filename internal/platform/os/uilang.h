#pragma once
// The user's interface language as the system reports it.

#include <optional>

namespace platform {

#ifdef _WIN32
// The language identifier of the user's interface language, from
// GetUserDefaultUILanguage, which is looked up in kernel32 by name when
// called (so a system without it still runs the program); nullopt when the
// library or the function is missing.
[[nodiscard]] std::optional<unsigned> UserUILanguage();
#endif

}  // namespace platform
