/*
 * Looks a variable up through getenv and returns a copy of its value.
 */
#include <cstdlib>

#include "internal/platform/os/env.h"

namespace platform {

std::optional<std::string> LookupEnv(const std::string& name) {
  // The explicit length 2 keeps the NUL in the searched set.
  if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos) return std::nullopt;
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace platform
