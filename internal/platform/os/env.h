#pragma once
// Environment variables of this process, as UTF-8.

#include <optional>
#include <string>

namespace platform {

// The value of variable `name`; nullopt when it is not set. On Windows the
// name is matched without regard to case and the value is read from the
// wide (UTF-16) environment, not through the narrow code page, which is not
// UTF-8. A name with "=" or NUL in it is never set.
[[nodiscard]] std::optional<std::string> LookupEnv(const std::string& name);

}  // namespace platform
