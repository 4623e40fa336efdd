/*
 * Turns an exit status into success or an error; a signal counts as failure even when code is 0.
 */
#include "internal/platform/os/process.h"

namespace platform {

Status ExitStatus::Err() const {
  if (signal == 0 && code == 0) return {};
  return Fail(String());
}

}  // namespace platform
