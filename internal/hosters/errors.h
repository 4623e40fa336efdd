#pragma once
// The one error a caller must recognise: the hoster wants an interactive
// browser (captcha or waiting time). Compare with Error::Is, never by text;
// an error that wraps it is a different error.

#include "internal/platform/error.h"

namespace hosters {

extern const platform::Error ErrNeedBrowser;

}  // namespace hosters
