// What both systems' file layers share.

#include "internal/platform/fs.h"

namespace platform {

const Error ErrNotExist("file does not exist");

bool IsNotExist(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Is(ErrNotExist)) return true;
  }
  return false;
}

}  // namespace platform
